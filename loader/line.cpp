// the loader's line on the board: the console's PL011 as the kernel sets
// it up, but with its FIFOs on, so that a byte the loop is not there for
// at once waits in the FIFO rather than being overrun; and put back as
// the kernel sets it up before the kernel starts
#include "loader/line.h"
#include "loader/protocol.h"
#include "uart/uart.h"

enum : uint32_t {
	LCR_H_8N1 = 0x60,
	LCR_H_FEN = 1u << 4,
	CR_ENABLED = 0x301,   // UARTEN | TXE | RXE
};

// the line's format changed with the UART off, as its manual asks.
// QEMU 10 empties its receive FIFO when FEN changes without telling
// the serial backend, which stops passing bytes while the FIFO is full: a
// byte that came before the change (a 1-deep FIFO is full with one) would
// stop the line for good. a read of UARTDR, which on a board takes
// nothing from an empty FIFO, sets the backend going again
static void set_format(uint32_t lcr_h)
{
	pl011_write(UARTCR, 0);
	pl011_write(UARTLCR_H, lcr_h);
	pl011_write(UARTCR, CR_ENABLED);
	(void)pl011_read(UARTDR);
}

extern "C" void loader_line_init(void)
{
	uart_init();
	set_format(LCR_H_8N1 | LCR_H_FEN);
}

extern "C" void loader_line_put(uint8_t c)
{
	uart_putc((char)c);
}

// the last byte out of the shift register, then the line as the kernel
// sets it up, so that its own set-up changes nothing
extern "C" void loader_line_handover(void)
{
	while (pl011_read(UARTFR) & FR_BUSY)
		;
	set_format(LCR_H_8N1);
}
