// the Broadcom SoCs of the Raspberry Pi boards: the blocks the kernel uses
// lie at the same offsets from the board's peripheral base on every one
#pragma once
#include <stdint.h>

static const uintptr_t BCM_MAILBOX_OFFSET = 0xb880;   // the ARM's end of the VideoCore mailboxes
static const uintptr_t BCM_GPIO_OFFSET = 0x200000;
static const uintptr_t BCM_UART0_OFFSET = 0x201000;   // the PL011, the firmware's "UART0"
