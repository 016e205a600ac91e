// the frame out over the serial line as a binary PPM, and the status text
#include "ossel_demo/ossel.h"
#include "ossel_demo/ossel_demo.h"
#include "uart/uart.h"

// the renderer's own printer: at least one digit, no sign, nothing after
void uart_put_dec(int32_t v)
{
	char digits[11];
	int32_t n = 0;
	do {
		digits[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v > 0 && n < 11);
	while (n > 0)
		uart_putc(digits[--n]);
}

extern "C" void ossel_nesk_dump_ppm(void)
{
	if (gpu_ready == 0)
		ossel_nesk_init();
	uart_puts(OSSEL_PPM_MAGIC);
	uart_put_dec(FRAME_W);
	uart_putc(' ');
	uart_put_dec(FRAME_H);
	uart_putc('\n');
	uart_puts(OSSEL_PPM_MAXVAL);
	uart_putc('\n');
	for (const uint8_t byte : gpu_color)
		uart_putc((char)byte);
	uart_putc('\n');
}

extern "C" void ossel_nesk_info(void)
{
	uart_puts("Ossel GPU v0.1 on NESK bare metal\n");
	uart_puts("  framebuffer: ");
	uart_put_dec(FRAME_W);
	uart_putc('x');
	uart_put_dec(FRAME_H);
	uart_puts("  (");
	uart_put_dec(468);
	uart_puts(" KB color + ");
	uart_put_dec(625);
	uart_puts(" KB depth)\n");
	uart_puts("  pipeline: vertex xform -> barycentric raster -> depth test\n");
	uart_puts("  shading: flat + Gouraud, backface cull\n");
}
