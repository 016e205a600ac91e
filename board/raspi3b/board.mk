# the Raspberry Pi 3: a BCM2837, whose drivers (pins, mailbox, the
# firmware's framebuffer) and memory map the Pi boards share
PLATFORM := bcm283x
# its peripherals, as the ARM sees them
BOARD_PERIPHERALS := 0x3f000000
# the QEMU release that brought the board
QEMU_SINCE := 5.1
