// the Pi boards' first instructions, at the load address ahead of the
// common entry code (assembled for these boards as boot_start): the
// instruction cache on, then on as every board starts

	.section .text.boot, "ax"
	.global	_start
_start:
	bl	board_icache_on
	b	boot_start
