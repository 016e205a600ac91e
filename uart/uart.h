// polled PL011 console
#pragma once
#include <stdint.h>

extern "C" {
void uart_init(void);
void uart_putc(char c);
// Each newline goes out as CR LF.
void uart_puts(const char *s);
// Spins without timeout until a byte arrives.
char uart_getc(void);
}
