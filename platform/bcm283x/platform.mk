# the Pi boards' drivers: the console's pins (which the serial loader needs
# too), the VideoCore mailbox and the framebuffer the firmware gives
# through it, the board's screen
PLATFORM_PIN_OBJS := platform/bcm283x/gpio.o
PLATFORM_OBJS := $(PLATFORM_PIN_OBJS) platform/bcm283x/mailbox.o platform/bcm283x/framebuffer.o
