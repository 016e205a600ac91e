// polled driver for the board's PL011: no interrupts, no FIFOs, no
// buffer. every register access is one whole 32-bit word.
#include "uart/uart.h"

#include "uart/pl011.h"

extern "C" void uart_init(void)
{
	board_uart_pins();
	pl011_write(UARTCR, 0);     // disabled while reprogrammed
	pl011_write(UARTIMSC, 0);   // every interrupt source masked
	pl011_write(UARTIBRD, BOARD_UART_IBRD);
	pl011_write(UARTFBRD, BOARD_UART_FBRD);
	pl011_write(UARTLCR_H, 0x60);   // 8N1, FIFOs off; latches the divisors
	pl011_write(UARTCR, 0x301);     // UARTEN | TXE | RXE
}

extern "C" void uart_putc(char c)
{
	while (pl011_read(UARTFR) & FR_TXFF)
		;
	pl011_write(UARTDR, (uint8_t)c);
}

extern "C" void uart_puts(const char *s)
{
	for (; *s; s++) {
		if (*s == '\n')
			uart_putc('\r');
		uart_putc(*s);
	}
}

// receive errors (bits 11:8) are not looked at
extern "C" char uart_getc(void)
{
	while (pl011_read(UARTFR) & FR_RXFE)
		;
	return (char)(pl011_read(UARTDR) & 0xff);
}
