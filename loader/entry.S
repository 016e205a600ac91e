// the loader's entry: only core 0 of the cluster goes on, the others park
// (where the firmware keeps them, they never come here). it keeps x0-x3
// as it was given them, copies itself from where it was loaded (its code
// 64 bytes above its arm64 header, at 0x80040 where the firmware puts
// loader8.img, or anywhere else) to where it is linked, above any image it
// takes, and only there turns its instruction cache on and sets EL2 up
// for EL1 as the kernel's start code does (el2.S), for whatever image it
// enters at EL2; then it takes its stack, zeroes .bss and serves the
// line. the image it took is entered with x0-x3 restored, at the level the
// loader was entered at. no FP, MMU off: data is Device memory,
// instructions come through the cache, which must hold nothing stale of
// what was written as data

	.section .text.entry, "ax"
	.global _start
	.global _loader_park

_start:
	mrs	x4, mpidr_el1
	and	x4, x4, #3		// Aff0 bits [1:0]: nonzero parks
	cbnz	x4, _loader_park
	mov	x19, x0			// the firmware's x0-x3, kept in registers
	mov	x20, x1			// the C code preserves
	mov	x21, x2
	mov	x22, x3

	adr	x4, _start		// where it runs
	ldr	x5, =_loader_start	// where it is linked
	cmp	x4, x5
	b.eq	linked
	ldr	x6, =_loader_image_end
copy:					// both ends 8-byte aligned
	ldr	x7, [x4], #8
	str	x7, [x5], #8
	cmp	x5, x6
	b.lo	copy
	dsb	sy			// the copy written, then no stale instruction
	ic	iallu			// at the new place
	dsb	sy
	isb
	ldr	x4, =linked
	br	x4

linked:					// every copy of itself made
	bl	board_icache_on		// fetched from the cache from here on
	bl	board_el2_for_el1
	ldr	x4, =_loader_stack_top
	mov	sp, x4
	ldr	x4, =_loader_bss_start
	ldr	x5, =_loader_bss_end
bss_loop:				// 16-byte aligned, possibly empty
	cmp	x4, x5
	b.hs	bss_done
	str	xzr, [x4], #8
	b	bss_loop
bss_done:
	bl	loader_main		// the image's entry, in x0
	mov	x4, x0
	dsb	sy			// the image was written as data: none of it
	ic	iallu			// stale in the cache, which stays on, as
	dsb	sy			// Linux's arm64 boot protocol allows
	isb
	mov	x0, x19
	mov	x1, x20
	mov	x2, x21
	mov	x3, x22
	br	x4

_loader_park:
	wfe
	b	_loader_park

	.balign	8			// 64-bit literals must be naturally aligned
	.ltorg
