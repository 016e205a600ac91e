# the Raspberry Pi 4: a BCM2711, whose drivers (pins, mailbox, the
# firmware's framebuffer) and memory map the Pi boards share
PLATFORM := bcm283x
# its peripherals in the low peripheral map, as the ARM sees them
BOARD_PERIPHERALS := 0xfe000000
# its architectural counter's frequency, the BCM2711's 54 MHz oscillator,
# which the firmware's stub writes to CNTFRQ_EL0 (raspberrypi/tools,
# armstubs/armstub8.S: OSC_FREQ, 54000000 for BCM2711, else 19200000);
# the loader's clock and the kernel's pin delays, should CNTFRQ_EL0 read 0
BOARD_COUNTER_HZ := 54000000
# the QEMU release that brought the board, and the RAM its model insists
# on: 2 GiB
QEMU_SINCE := 9.0
QEMU_MEMORY := 2G
