# the Raspberry Pi 3: a BCM2837, whose drivers (pins, mailbox, the
# firmware's framebuffer) the Pi boards share; the firmware and QEMU load
# kernel8.img
PLATFORM     := bcm283x
BOARD_IMAGES := kernel8.img
