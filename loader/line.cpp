// the loader's line and clock on the board: the console's PL011 as the
// kernel sets it up (its FIFOs off: the protocol never has the host send
// while the loader does), and the architectural counter
#include "loader/protocol.h"
#include "uart/pl011.h"
#include "uart/uart.h"

enum : uint32_t {
	// the Pi's crystal, should the firmware leave the counter's frequency unset
	FALLBACK_HZ = 19200000,
};

extern "C" void loader_line_init(void)
{
	uart_init();
}

extern "C" bool loader_line_get(uint8_t *c)
{
	if (pl011_read(UARTFR) & FR_RXFE)
		return false;
	*c = (uint8_t)(pl011_read(UARTDR) & 0xff);
	return true;
}

extern "C" void loader_line_put(uint8_t c)
{
	uart_putc((char)c);
}

// the last byte out of the shift register, before the kernel reprograms it
extern "C" void loader_line_drain(void)
{
	while (pl011_read(UARTFR) & FR_BUSY)
		;
}

extern "C" uint64_t loader_clock_ms(void)
{
	uint64_t ticks, hz;
	asm volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(ticks));
	asm volatile("mrs %0, cntfrq_el0" : "=r"(hz));
	if (hz == 0)
		hz = FALLBACK_HZ;
	return ticks / (hz / 1000);
}

extern "C" void loader_store(uint64_t at, uint8_t byte)
{
	*(volatile uint8_t *)(uintptr_t)at = byte;
}
