// a program for the virt board, in place of the kernel: the renderer's
// colour conversion, the integer steps the target runs, against fcvtzu
// itself, lane by lane over every 4093rd float bit pattern, each also
// negated and its two neighbours. it prints how many lanes differ, and the
// first that does, then waits
#include "ossel_demo/machine.h"
#include "uart/uart.h"

static void put_hex(uint32_t v)
{
	for (int32_t shift = 28; shift >= 0; shift -= 4)
		uart_putc("0123456789abcdef"[(v >> shift) & 0xf]);
}

static u32x4 fcvtzu(f32x4 v)
{
	u32x4 r;
	asm("fcvtzu %0.4s, %1.4s" : "=w"(r) : "w"(v));
	return r;
}

extern "C" void kernel_main(void)
{
	uart_init();
	uint32_t differ = 0, first = 0;
	for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 4093) {
		u32x4 lanes = { (uint32_t)bits, (uint32_t)bits ^ 0x80000000u, (uint32_t)bits + 1, (uint32_t)bits - 1 };
		u32x4 mine = truncate_u32((f32x4)lanes), theirs = fcvtzu((f32x4)lanes);
		for (int32_t k = 0; k < 4; k++)
			if (mine[k] != theirs[k] && differ++ == 0)
				first = lanes[k];
	}
	uart_puts("truncate_u32: ");
	put_hex(differ);
	uart_puts(" lanes differ from fcvtzu, the first at ");
	put_hex(first);
	uart_puts("\n");
	for (;;)
		asm volatile("wfe");
}
