// the Raspberry Pi 3 (BCM2837): where its devices lie, as the ARM sees
// them, and what the console needs set up
#pragma once
#include "platform/bcm283x/bcm283x.h"

static const uintptr_t BOARD_PERIPHERALS = 0x3f000000;
static const uintptr_t BOARD_GPIO = BOARD_PERIPHERALS + BCM_GPIO_OFFSET;
static const uintptr_t BOARD_MAILBOX = BOARD_PERIPHERALS + BCM_MAILBOX_OFFSET;

// the PL011, once dtoverlay=disable-bt has taken it back from Bluetooth.
// its divisors come from make, for the line speed (BAUD, 115200 unless
// told) from the clock init_uart_clock fixes (BOARD_UART_CLOCK, board.mk)
static const uintptr_t BOARD_UART_BASE = BOARD_PERIPHERALS + BCM_UART0_OFFSET;
static const uint32_t BOARD_UART_IBRD = UART_IBRD;
static const uint32_t BOARD_UART_FBRD = UART_FBRD;
static const bcm_pull_control BOARD_PULL_CONTROL = BCM_PULL_CLOCKED;

extern "C" {
// GPIO 14 and 15, header pins 8 (TXD) and 10 (RXD), to the PL011
void board_uart_pins(void);
// where the ARM's RAM ends, as the firmware reports it; 0 if it does not
uint64_t board_ram_end(void);
}
