# the Pi boards' drivers: the console's pins and its clock, the VideoCore
# mailbox and the framebuffer the firmware gives through it, the board's
# screen; the serial loader needs the pins and the clock, and the mailbox
# for the ARM's RAM
PLATFORM_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                 platform/bcm283x/framebuffer.o platform/bcm283x/cache.o
PLATFORM_LOADER_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                        platform/bcm283x/memory.o platform/bcm283x/cache.o
# the boards' own first instructions, the instruction cache on and the
# fault vectors in place, before the common entry code, which they name
# boot_start. the vectors' 2 KiB alignment pads the image once, where
# .text begins: they come first there
PLATFORM_START_OBJS := platform/bcm283x/start.o platform/bcm283x/fault.o
PLATFORM_BOOT_DEFS := -D_start=boot_start
# the board's peripheral base, which the drivers' registers lie above
PLATFORM_DEFINES := BOARD_PERIPHERALS

# the firmware and QEMU load kernel8.img where its arm64 header says, the
# kernel's load address
BOARD_IMAGES := kernel8.img
# the ARM's RAM, where an image may be linked: from 0 to where the
# VideoCore's begins
BOARD_RAM_START := 0
BOARD_RAM_END := 0x3c000000
# the serial loader lives at 32 MiB: above any kernel image, in the ARM's
# RAM on every Pi 3 and 4 whatever gpu_mem gives the VideoCore
LOADER_ADDRESS := 0x2000000
# the kernel is linked at 0x80000, where its header has the firmware put
# it; its image, .bss and stack take RAM up to the serial loader. below
# 0x80000 lie the firmware's stub and spin tables; above the loader, up to
# the VideoCore's share, nothing is used
BOARD_LOAD_ADDRESS := 0x80000
BOARD_IMAGE_END := $(LOADER_ADDRESS)
# the PL011, the firmware's "UART0"; its reference clock as config.txt's
# init_uart_clock=48000000 (the Pi 4's default) fixes it: make computes the
# divisors for the line speed (BAUD) from it
BOARD_UART := $(BOARD_PERIPHERALS) + 0x201000
BOARD_UART_CLOCK := 48000000
# QEMU fixes the boards' cores and CPU, and their screen is built in
QEMU_FIXED_MACHINE := yes
