// the Broadcom SoCs of the Raspberry Pi boards (the BCM2837 of the Pi 3,
// the BCM2711 of the Pi 4): the blocks the kernel uses lie at the same
// offsets from the board's peripheral base on every one (the PL011's in
// platform.mk, which the host's board table reads too)
#pragma once
#include <stdint.h>

static const uintptr_t BCM_MAILBOX_OFFSET = 0xb880;   // the ARM's end of the VideoCore mailboxes
static const uintptr_t BCM_GPIO_OFFSET = 0x200000;

// how a pin's pull-up or pull-down is switched off: the BCM2835 to 2837
// clock a setting into the pins (GPPUD, GPPUDCLK0); the BCM2711 holds two
// bits a pin (GPIO_PUP_PDN_CNTRL_REG0..3)
enum bcm_pull_control { BCM_PULL_CLOCKED, BCM_PULL_PUP_PDN };
