# the Raspberry Pi 3: a BCM2837, whose drivers (pins, mailbox, the
# firmware's framebuffer) the Pi boards share; the firmware and QEMU load
# kernel8.img where its arm64 header says, the kernel's load address
PLATFORM     := bcm283x
BOARD_IMAGES := kernel8.img
# the serial loader lives at 32 MiB: above any kernel image, in the ARM's
# RAM on every Pi 3 and 4 whatever gpu_mem says (the kernel's RAM ends there)
LOADER_ADDRESS := 0x2000000
# the PL011's reference clock, as config.txt's init_uart_clock=48000000
# fixes it: make computes the divisors for the line speed (BAUD) from it
BOARD_UART_CLOCK := 48000000
