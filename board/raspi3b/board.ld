/* the Pi's firmware loads kernel8.img at 0x80000. the kernel needs its
 * image, its .bss and its stack: RAM up to the serial loader (board.mk's
 * LOADER_ADDRESS, 32 MiB), which every Pi's ARM has whatever gpu_mem
 * gives the VideoCore. below 0x80000 lie the firmware's stub and spin
 * tables; above the loader, up to the VideoCore's share, nothing is used */
MEMORY
{
	ram (rwx) : ORIGIN = 0x80000, LENGTH = LOADER_ADDRESS - 0x80000
}
