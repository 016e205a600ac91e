# QEMU's virt board; its screen, when QEMU has one, is the ramfb device
BOARD_OBJS := board/virt/ramfb.o
