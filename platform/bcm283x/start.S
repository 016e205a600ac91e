// the Pi boards' first instructions, ahead of the common entry code
// (assembled for these boards as boot_start): the fault vectors in place
// (fault.S), the image moved to where it is linked if it was loaded
// elsewhere, then the instruction cache on (cache.S) and EL2 set up for
// EL1 (el2.S), and on as every board starts.
// kernel8.img begins with its arm64 header, at 0x80000 where the firmware
// puts it (platform.mk), its code here 64 bytes above, where the ELF is
// linked: entered at the header's first word, a branch, or here. a
// firmware that puts it elsewhere (0x200000 for an image it takes as
// headerless, config.txt's kernel_address, the old layout's 0x7FFC0, a
// header's other text_offset) has the code run wherever it is until it
// has moved, and it moves by way of a place beyond both its own and its
// linked one, so that neither copy writes over the code that makes it.
// the instruction cache goes on only once every copy is made, at the
// linked place; entered with it on (the serial loader leaves it on), each
// copy ends with the cache invalidated before the copied code runs.
// x0-x3, the firmware's, are kept for boot_start

	.section .text.boot, "ax"
	.global	_start
_start:
	adr	x9, board_fault_vectors	// the fault vectors where the code
	bl	board_fault_vectors_on	// runs, wherever that is
	adr	x4, _start		// where it runs
	ldr	x5, =_start		// where it is linked
	cmp	x4, x5
	b.eq	linked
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
	ldr	x10, =linked
	br	x10

linked:					// where it is linked, every copy made
	bl	board_icache_on		// x9 and x10 only
	bl	board_el2_for_el1	// x9 only
	b	boot_start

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
