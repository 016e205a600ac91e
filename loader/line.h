// the loader's line, clock and memory, inline: the loop that takes an
// image makes no call and no division per byte. host builds (LOADER_HOOKS,
// with the PL011's UART_REG_HOOKS) route the counter and the stores to
// the test
#pragma once
#include <stdint.h>

#include "uart/pl011.h"

enum : uint32_t {
	// UARTDR's receive errors, beside each byte the FIFO holds
	DR_FE = 1u << 8,    // framing: no stop bit where one belongs
	DR_PE = 1u << 9,    // parity
	DR_BE = 1u << 10,   // break: the line held low longer than a frame
	DR_OE = 1u << 11,   // overrun: a byte came while the FIFO was full
	DR_ERRORS = DR_FE | DR_PE | DR_BE | DR_OE,
};

// a byte and its error bits, if one has come
static inline bool loader_line_get(uint32_t *word)
{
	if (pl011_read(UARTFR) & FR_RXFE)
		return false;
	*word = pl011_read(UARTDR);
	return true;
}

#ifdef LOADER_HOOKS
extern "C" {
uint64_t loader_counter(void);
uint64_t loader_counter_hz(void);
void loader_store(uint64_t at, uint8_t byte);
}
#else
#include "board.h"

// the architectural counter: no isb, a deadline needs no exact order
static inline uint64_t loader_counter(void)
{
	uint64_t ticks;
	asm volatile("mrs %0, cntpct_el0" : "=r"(ticks));
	return ticks;
}

static inline uint64_t loader_counter_hz(void)
{
	return board_counter_hz();
}

static inline void loader_store(uint64_t at, uint8_t byte)
{
	*(volatile uint8_t *)(uintptr_t)at = byte;
}
#endif
