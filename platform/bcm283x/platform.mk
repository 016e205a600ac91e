# the Pi boards' drivers: the console's pins and its clock, the VideoCore
# mailbox and the framebuffer the firmware gives through it, the board's
# screen; the serial loader needs the pins and the clock, and the mailbox
# for the ARM's RAM
PLATFORM_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                 platform/bcm283x/framebuffer.o
PLATFORM_LOADER_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                        platform/bcm283x/memory.o
