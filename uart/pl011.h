// the board's PL011 at the register level: the registers and flags the
// console driver and the serial loader use, each access one whole 32-bit
// word. host builds route the block to a fake device
#pragma once
#include <stdint.h>

#include "board.h"

enum : uint32_t {
	UARTDR = 0x00,
	UARTFR = 0x18,
	UARTIBRD = 0x24,
	UARTFBRD = 0x28,
	UARTLCR_H = 0x2c,
	UARTCR = 0x30,
	UARTIMSC = 0x38,
};

enum : uint32_t {
	FR_BUSY = 1u << 3,   // still sending
	FR_RXFE = 1u << 4,
	FR_TXFF = 1u << 5,
};

#ifdef UART_REG_HOOKS
extern "C" uint32_t uart_reg_read(uint32_t off);
extern "C" void uart_reg_write(uint32_t off, uint32_t v);
static inline uint32_t pl011_read(uint32_t off)
{
	return uart_reg_read(off);
}
static inline void pl011_write(uint32_t off, uint32_t v)
{
	uart_reg_write(off, v);
}
#else
static inline uint32_t pl011_read(uint32_t off)
{
	return *(volatile uint32_t *)(BOARD_UART_BASE + off);
}
static inline void pl011_write(uint32_t off, uint32_t v)
{
	*(volatile uint32_t *)(BOARD_UART_BASE + off) = v;
}
#endif
