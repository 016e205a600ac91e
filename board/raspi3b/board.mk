# the Raspberry Pi 3: a BCM2837, whose drivers (pins, mailbox, the
# firmware's framebuffer) and memory map the Pi boards share
PLATFORM := bcm283x
# its peripherals, as the ARM sees them
BOARD_PERIPHERALS := 0x3f000000
# its architectural counter's frequency, the BCM2837's 19.2 MHz crystal,
# which the firmware's stub writes to CNTFRQ_EL0 (raspberrypi/tools,
# armstubs/armstub8.S: OSC_FREQ, 54000000 for BCM2711, else 19200000);
# the serial loader's clock should CNTFRQ_EL0 read 0
BOARD_COUNTER_HZ := 19200000
# the QEMU release that brought the board
QEMU_SINCE := 5.1
