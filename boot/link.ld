/* one loadable segment at the load address, virtual = physical.
 * .bss is part of the segment's memory image but not of the file;
 * the 16 KiB stack sits right above it and belongs to no section. */
ENTRY(_start)

PHDRS
{
	image PT_LOAD FLAGS(7);
}

SECTIONS
{
	. = 0x40080000;

	.text.boot : { KEEP(*(.text.boot)) } :image
	.text : { *(.text .text.*) } :image
	.rodata : { *(.rodata .rodata.*) *(.eh_frame*) } :image

	/* every mutable object starts at zero and lives in .bss */
	.data : { *(.data .data.*) } :image
	ASSERT(SIZEOF(.data) == 0, "initialised data has no place in this image")

	.bss (NOLOAD) : ALIGN(16)
	{
		_bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		_bss_end = .;
	} :image

	_stack_bottom = _bss_end;
	_stack_top = _stack_bottom + 0x4000;

	/DISCARD/ : { *(.comment) *(.note*) }
}
