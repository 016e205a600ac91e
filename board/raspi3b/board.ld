/* the Pi's firmware loads kernel8.img at 0x80000; the ARM's share of the
 * RAM ends at 0x3c000000, where the VideoCore's begins */
MEMORY
{
	ram (rwx) : ORIGIN = 0x80000, LENGTH = 0x3c000000 - 0x80000
}
