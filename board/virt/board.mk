# QEMU's virt board; its screen, when QEMU has one, is the ramfb device
BOARD_OBJS := board/virt/ramfb.o
# beside the ELF, the same image as a Linux arm64 Image, for QEMU's
# -kernel as Linux and U-Boot's booti
BOARD_IMAGES := Image
