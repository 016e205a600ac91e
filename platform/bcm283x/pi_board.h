// a Pi board: where its devices lie, above its peripheral base
// (BOARD_PERIPHERALS, from its board.mk), and what the console needs set up
#pragma once
#include "platform/bcm283x/bcm283x.h"

static const uintptr_t BOARD_GPIO = BOARD_PERIPHERALS + BCM_GPIO_OFFSET;
static const uintptr_t BOARD_MAILBOX = BOARD_PERIPHERALS + BCM_MAILBOX_OFFSET;

// the PL011 (BOARD_UART, platform.mk), once dtoverlay=disable-bt (or GPIO
// 30 to 33 made inputs, as board_uart_pins does) has taken it from
// Bluetooth. its divisors, for the line speed make builds for (BAUD,
// 115200 unless told): make's own from the clock platform.mk names
// (BOARD_UART_CLOCK), unless the firmware runs the UART's clock at another
// rate (board_uart_clock)
static const uintptr_t BOARD_UART_BASE = BOARD_UART;
extern "C" uint32_t board_uart_ibrd, board_uart_fbrd;
#define BOARD_UART_IBRD board_uart_ibrd
#define BOARD_UART_FBRD board_uart_fbrd

// the architectural counter's frequency: CNTFRQ_EL0 as the firmware's stub
// set it, or the board's own (BOARD_COUNTER_HZ, board.mk) where it is unset
static inline uint64_t board_counter_hz(void)
{
	uint64_t hz;
	asm volatile("mrs %0, cntfrq_el0" : "=r"(hz));
	return hz != 0 ? hz : BOARD_COUNTER_HZ;
}

extern "C" {
// before the PL011 is programmed: GPIO 14 and 15, header pins 8 (TXD)
// and 10 (RXD), to it, and its clock set through the firmware
void board_uart_pins(void);
// the UART's clock set, and the divisors for the rate it runs at
void board_uart_clock(void);
// where the ARM's RAM ends, as the firmware reports it; 0 if it does not
uint64_t board_ram_end(void);
}
