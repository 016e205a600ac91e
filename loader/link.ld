/* the loader, linked at LOADER_ADDRESS (given by the board) high in the
 * board's RAM, whose start (from its board.ld) is where images may go */
ENTRY(_start)
INCLUDE board.ld

SECTIONS
{
	_ram_start = ORIGIN(ram);
	.text LOADER_ADDRESS : {
		_loader_start = .;
		KEEP(*(.text.entry))
		*(.text .text.*)
	} >ram
	.rodata : { *(.rodata .rodata.*) } >ram
	.data : { *(.data .data.*) } >ram
	ASSERT(SIZEOF(.data) == 0, "the loader keeps no initialised data")
	. = ALIGN(8);
	_loader_image_end = .;

	.bss (NOLOAD) : ALIGN(16)
	{
		_loader_bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		_loader_bss_end = .;
	} >ram
	_loader_stack_top = _loader_bss_end + 0x2000;

	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
