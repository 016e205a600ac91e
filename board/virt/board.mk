# QEMU's virt board; its screen, when QEMU has one, is the ramfb device
BOARD_OBJS := board/virt/ramfb.o
# make's board unless BOARD= names another: its images at the build
# folder's top
BOARD_DEFAULT := yes
# beside the ELF, the same image as a Linux arm64 Image, for QEMU's
# -kernel as Linux and U-Boot's booti
BOARD_IMAGES := Image
# its RAM starts at 1 GiB, as much as -m gives: an image may be linked in
# its first 4 GiB
BOARD_RAM_START := 0x40000000
BOARD_RAM_END := 0x140000000
# QEMU loads the image 512 KiB into its RAM; the kernel's image, .bss and
# stack keep to QEMU's default 128 MiB
BOARD_LOAD_ADDRESS := 0x40080000
BOARD_IMAGE_END := 0x48000000
# the console's PL011
BOARD_UART := 0x09000000
# the QEMU release that brought the board
QEMU_SINCE := 2.0
