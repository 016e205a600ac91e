# the Raspberry Pi 4: a BCM2711, whose drivers (pins, mailbox, the
# firmware's framebuffer) the Pi boards share; the firmware and QEMU load
# kernel8.img
PLATFORM     := bcm283x
BOARD_IMAGES := kernel8.img
