// the Pi boards' first instructions, ahead of the common entry code
// (assembled for these boards as boot_start): the instruction cache on,
// the fault vectors in place (fault.S), the image moved to where it is
// linked if it was loaded elsewhere, then on as every board starts.
// the firmware enters kernel8.img where it put it: where the arm64
// header's text_offset says (its firmware since 2020 honours the header,
// raspberrypi/firmware#1415), or where config.txt's kernel_address, an
// older firmware or the Pi 4's for an image without a header (0x200000)
// would put it. the code runs wherever it is until it has moved, and it
// moves by way of a place beyond both its own and its linked one, so that
// neither copy writes over the code that makes it. x0-x3, the firmware's,
// are kept for boot_start

	.section .text.boot, "ax"
	.global	_start
_start:
	bl	board_icache_on		// x9 and x10 only
	adr	x9, board_fault_vectors	// the fault vectors where the code
	bl	board_fault_vectors_on	// runs, wherever that is
	adr	x4, _start		// where it runs
	ldr	x5, =_start		// where it is linked
	cmp	x4, x5
	b.eq	boot_start
	ldr	x6, =_bss_start		// its loadable bytes and a few more,
	sub	x6, x6, x5		// a multiple of 16
	csel	x7, x4, x5, hi
	add	x7, x7, x6		// beyond both
	mov	x8, x4
	bl	move			// there, and on from there
	sub	x9, x7, x4
	adr	x10, from_beyond
	add	x10, x10, x9
	br	x10
from_beyond:
	adr	x9, board_fault_vectors	// here too, beyond what the second
	bl	board_fault_vectors_on	// move writes
	mov	x8, x7
	mov	x7, x5
	bl	move
	ldr	x9, =board_fault_vectors	// and where it is linked, now
	bl	board_fault_vectors_on	// that the code there is whole
	ldr	x10, =boot_start
	br	x10

// x6 bytes from x8 to x7, 8-byte aligned, regions apart; then nothing of
// what was there before stale in the instruction cache. x9-x11
move:
	mov	x9, #0
1:	ldr	x11, [x8, x9]
	str	x11, [x7, x9]
	add	x9, x9, #8
	cmp	x9, x6
	b.lo	1b
	dsb	sy
	ic	iallu
	dsb	sy
	isb
	ret

	.balign	8			// 64-bit literals must be naturally aligned
	.ltorg
