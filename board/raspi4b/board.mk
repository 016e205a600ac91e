# the Raspberry Pi 4: a BCM2711, whose drivers (pins, mailbox, the
# firmware's framebuffer) and memory map the Pi boards share
PLATFORM := bcm283x
# its peripherals in the low peripheral map, as the ARM sees them
BOARD_PERIPHERALS := 0xfe000000
# the QEMU release that brought the board, and the RAM its model insists
# on: 2 GiB
QEMU_SINCE := 9.0
QEMU_MEMORY := 2G
