// the instruction cache on at the level the core runs at, and at EL1 too
// when at EL2, where the kernel goes next: allowed with the MMU off, and
// on a Pi the difference between fetching every instruction from DRAM and
// from the cache (a published Pi 3 measurement of one program: 1040 ms
// uncached, 53 ms cached). data stays Device memory: no MMU, no D-cache.
// whatever the cache held before is invalidated first. a leaf: only x9
// and x10, no stack

	.equ	SCTLR_I, 1 << 12	// the instruction cache's enable

	.text
	.global	board_icache_on
board_icache_on:
	ic	iallu
	dsb	sy
	isb
	mrs	x9, CurrentEL
	cmp	x9, #(2 << 2)
	b.hi	at_el3
	b.lo	at_el1
	mrs	x10, sctlr_el2
	orr	x10, x10, #SCTLR_I
	msr	sctlr_el2, x10
at_el1:					// at EL2 too, for the level it goes to
	mrs	x10, sctlr_el1
	orr	x10, x10, #SCTLR_I
	msr	sctlr_el1, x10
	b	done
at_el3:
	mrs	x10, sctlr_el3
	orr	x10, x10, #SCTLR_I
	msr	sctlr_el3, x10
done:
	isb
	ret
