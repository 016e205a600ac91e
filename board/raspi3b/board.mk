# the Raspberry Pi 3: a BCM2837, whose drivers (pins, mailbox, the
# firmware's framebuffer) and memory map the Pi boards share
PLATFORM := bcm283x
# its peripherals, as the ARM sees them
BOARD_PERIPHERALS := 0x3f000000
# its architectural counter's frequency, the BCM2837's 19.2 MHz crystal,
# which the firmware's stub writes to CNTFRQ_EL0 (raspberrypi/tools,
# armstubs/armstub8.S: OSC_FREQ, 54000000 for BCM2711, else 19200000);
# the loader's clock and the kernel's pin delays, should CNTFRQ_EL0 read 0
BOARD_COUNTER_HZ := 19200000
# the QEMU release that brought the board by this name (before it, raspi3)
QEMU_SINCE := 5.2
# the QEMU models its image runs on, its own first: also the Pi 3 A+, the
# same BCM2837 with the 512 MiB of the boards that have least (the Zero
# 2 W's too), the RAM QEMU's model insists on, from QEMU 5.2
QEMU_MODELS := raspi3b raspi3ap
QEMU_RASPI3AP_SINCE := 5.2
QEMU_RASPI3AP_MEMORY := 512M
