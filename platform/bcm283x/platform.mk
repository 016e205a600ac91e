# the Pi boards' drivers: the console's pins and its clock, the VideoCore
# mailbox and the framebuffer the firmware gives through it, the board's
# screen, and the start code's instruction cache and EL2 set-up; the
# serial loader needs the pins and the clock, the mailbox for the ARM's
# RAM, and the start code's routines
PLATFORM_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                 platform/bcm283x/framebuffer.o platform/bcm283x/cache.o platform/bcm283x/el2.o
PLATFORM_LOADER_OBJS := platform/bcm283x/gpio.o platform/bcm283x/uart_clock.o platform/bcm283x/mailbox.o \
                        platform/bcm283x/memory.o platform/bcm283x/cache.o platform/bcm283x/el2.o
# the boards' own first instructions, the fault vectors in place, the
# image moved to where it is linked, then the instruction cache on and
# EL2 set up for EL1, before the common entry code, which they name
# boot_start. the vectors' 2 KiB alignment pads the image once, where
# .text begins: they come first there
PLATFORM_START_OBJS := platform/bcm283x/start.o platform/bcm283x/fault.o
PLATFORM_BOOT_DEFS := -D_start=boot_start
# the board's peripheral base, which the drivers' registers lie above, and
# its counter's frequency (board.mk), for a CNTFRQ_EL0 left at 0
PLATFORM_DEFINES := BOARD_PERIPHERALS BOARD_COUNTER_HZ

# the raw image the firmware boots, an arm64 Image: its header, then the
# ELF's loadable bytes
BOARD_IMAGES := kernel8.img
# the ARM's RAM, where an image may be linked: from 0 to where the
# VideoCore's begins
BOARD_RAM_START := 0
BOARD_RAM_END := 0x3c000000
# the serial loader lives at 32 MiB: above any kernel image, in the ARM's
# RAM on every Pi 3 and 4 whatever gpu_mem gives the VideoCore
LOADER_ADDRESS := 0x2000000
# where the firmware puts a raw image, by its record (no board here has
# shown it yet): 0x80000, where it put kernel8.img for years, where
# config.txt's kernel_address=0x80000 puts it, and where an arm64 header
# with text_offset 0x80000 asks for it (Linux's own up to 5.7; the header
# honoured since 2020, raspberrypi/firmware#1415). the serial loader
# takes images from here (a raw one without a header, linked at 0x80000
# as tutorials build them, among them); the kernel's image, .bss and
# stack take RAM up to the loader. below 0x80000 lie the firmware's stub
# and spin tables; above the loader, up to the VideoCore's share, nothing
# is used
BOARD_LOAD_ADDRESS := 0x80000
BOARD_IMAGE_END := $(LOADER_ADDRESS)
# the raw images begin there with their arm64 header (text_offset
# 0x80000), the code 64 bytes above it, where the ELFs are linked: a
# firmware that enters the image at 0x80000 without reading the header
# runs its first word, a branch onto the code. one that puts it elsewhere
# (0x200000, its documented default for a 64-bit image it takes as
# headerless) has start.S move it
BOARD_HEADER_AT_LOAD := yes
# the PL011, the firmware's "UART0"; its reference clock as config.txt's
# init_uart_clock=48000000 (the Pi 4's default) fixes it: make computes the
# divisors for the line speed (BAUD) from it
BOARD_UART := $(BOARD_PERIPHERALS) + 0x201000
BOARD_UART_CLOCK := 48000000
# QEMU fixes the boards' cores and CPU, and their screen is built in
QEMU_FIXED_MACHINE := yes
