/* the Pi's firmware loads kernel8.img at 0x80000 (set kernel_address);
 * the ARM's share of the first GiB ends at 0x3c000000, where the
 * VideoCore's begins */
MEMORY
{
	ram (rwx) : ORIGIN = 0x80000, LENGTH = 0x3c000000 - 0x80000
}
