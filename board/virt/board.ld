/* QEMU's virt board loads the image 512 KiB into its RAM, which starts
 * at 1 GiB */
MEMORY
{
	ram (rwx) : ORIGIN = 0x40080000, LENGTH = 0x7f80000
}
