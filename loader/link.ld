/* the loader, linked at LOADER_ADDRESS (given by the board) above the
 * board's RAM for images (its board.ld), whose start is where images may
 * go; its raw image is placed where a kernel's would be, its code where a
 * kernel's code begins (past the arm64 header on a Pi) */
ENTRY(_start)
INCLUDE board.ld

/* its code, data and stack in far less than a MiB */
MEMORY
{
	loader (rwx) : ORIGIN = LOADER_ADDRESS, LENGTH = 0x100000
}

SECTIONS
{
	_ram_start = ORIGIN(ram);
	ASSERT(LOADER_ADDRESS >= ORIGIN(ram) + LENGTH(ram), "the loader lies inside the kernel's RAM")
	.text LOADER_ADDRESS : {
		_loader_start = .;
		KEEP(*(.text.entry))
		*(.text .text.*)
	} >loader
	.rodata : { *(.rodata .rodata.*) } >loader
	.data : { *(.data .data.*) } >loader
	ASSERT(SIZEOF(.data) == 0, "the loader keeps no initialised data")
	. = ALIGN(8);
	_loader_image_end = .;
	/* where its loaded bytes lie at the kernel's place, before it moves */
	_loader_load_at = ORIGIN(code);
	_loader_load_end = _loader_load_at + (_loader_image_end - _loader_start);

	.bss (NOLOAD) : ALIGN(16)
	{
		_loader_bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		_loader_bss_end = .;
	} >loader
	_loader_stack_top = _loader_bss_end + 0x2000;
	ASSERT(_loader_stack_top <= ORIGIN(loader) + LENGTH(loader), "the loader's stack runs past its place")

	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
