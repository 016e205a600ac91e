# the Pi boards' drivers: the console's pins, the VideoCore mailbox and
# the framebuffer the firmware gives through it, the board's screen
PLATFORM_OBJS := platform/bcm283x/gpio.o platform/bcm283x/mailbox.o platform/bcm283x/framebuffer.o
