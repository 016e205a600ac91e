# the Pi boards' drivers: the console's pins and its clock, the VideoCore
# mailbox and the framebuffer the firmware gives through it, the board's
# screen; the serial loader needs the pins and the clock, and the mailbox
# for the ARM's RAM
PLATFORM_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                 platform/bcm283x/framebuffer.o platform/bcm283x/cache.o
PLATFORM_LOADER_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                        platform/bcm283x/memory.o platform/bcm283x/cache.o
# the boards' own first instructions, the instruction cache on, before the
# common entry code, which they name boot_start
PLATFORM_START_OBJS := platform/bcm283x/start.o
PLATFORM_BOOT_DEFS := -D_start=boot_start
