/* one loadable segment where the board's code begins (its board.ld: the
 * load address, or on a Pi just past the arm64 header there), virtual =
 * physical.
 * .bss is part of the segment's memory image but not of the file;
 * the 16 KiB stack sits right above it and belongs to no section. */
ENTRY(_start)
INCLUDE board.ld

PHDRS
{
	image PT_LOAD FLAGS(7);
}

SECTIONS
{
	.text.boot : { KEEP(*(.text.boot)) } >code :image
	.text : { *(.text .text.*) } >code :image
	.rodata : { *(.rodata .rodata.*) *(.eh_frame*) } >code :image

	/* every mutable object starts at zero and lives in .bss */
	.data : { *(.data .data.*) } >code :image
	ASSERT(SIZEOF(.data) == 0, "initialised data has no place in this image")

	.bss (NOLOAD) : ALIGN(16)
	{
		_bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		_bss_end = .;
	} >code :image

	_stack_bottom = _bss_end;
	_stack_top = _stack_bottom + 0x4000;
	ASSERT(_stack_top <= ORIGIN(ram) + LENGTH(ram), "the stack runs past the board's RAM")

	/DISCARD/ : { *(.comment) *(.note*) }
}
