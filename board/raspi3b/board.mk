# the Raspberry Pi 3: its pins, its VideoCore mailbox and the framebuffer
# the firmware gives through it; the firmware and QEMU load kernel8.img
BOARD_OBJS   := board/raspi3b/gpio.o mailbox/mailbox.o display/pi_framebuffer.o
BOARD_IMAGES := kernel8.img
