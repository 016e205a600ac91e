// EL2's controls of what EL1 may use, set by the Pi images themselves
// when they are entered at EL2, rather than left to the firmware's stub:
// the kernel runs at EL1 and reads the physical counter there, and an
// image the serial loader enters at EL2 starts from the same state.
// raspberrypi/tools' armstubs/armstub8.S writes CNTVOFF_EL2 (and
// CPTR_EL3) but leaves CNTHCTL_EL2 and CPTR_EL2 as the core came out of
// reset (values the architecture does not fix for CNTHCTL_EL2; QEMU's
// model resets it to 3), and U-Boot or TF-A may leave any of them
// otherwise. the layouts are those with
// HCR_EL2.E2H 0, as the Pi's cores (Armv8.0, no VHE) always have it and
// boot.S sets it (Arm Architecture Registers, DDI 0595, CNTHCTL_EL2 and
// CPTR_EL2; the Cortex-A53 and A72 TRMs, DDI 0500 4.3.38 and 100095
// 4.3.35, CPTR_EL2). at EL1 or EL3 it changes nothing. a leaf: only x9,
// no stack

	// CNTHCTL_EL2: EL1PCTEN (bit 0), EL1 (and EL0) reads of CNTPCT_EL0 not
	// trapped, and EL1PCEN (bit 1), nor the EL1 physical timer's
	// registers; the event stream off, no other trap
	.equ	CNTHCTL_EL1PCTEN, 1 << 0
	.equ	CNTHCTL_EL1PCEN, 1 << 1
	// CPTR_EL2: its RES1 bits, 13:12 and 9:0, with TFP (bit 10), TTA (20)
	// and TCPAC (31) clear: FP and SIMD, trace and CPACR_EL1 not trapped.
	// on a core with SVE or SME bits 8 and 12 trap those, as they should
	// for code that never enables them
	.equ	CPTR_EL2_RES1, 0x33ff

	.text
	.global	board_el2_for_el1
board_el2_for_el1:
	mrs	x9, CurrentEL
	cmp	x9, #(2 << 2)
	b.ne	1f
	mov	x9, #(CNTHCTL_EL1PCTEN | CNTHCTL_EL1PCEN)
	msr	cnthctl_el2, x9
	msr	cntvoff_el2, xzr	// the virtual counter is the physical one
	mov	x9, #CPTR_EL2_RES1
	msr	cptr_el2, x9
	isb
1:	ret
