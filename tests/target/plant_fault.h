// the bytes that plant a fault in kernel_plant.elf (plant_fault.cpp), and
// where each board has nothing: shared by the image and the tests
#pragma once

enum plant_fault_byte {
	PLANT_UNDEFINED_INSTRUCTION = 0x02,   // Ctrl-B
	PLANT_STORE_OUTSIDE_RAM = 0x03,       // Ctrl-C
	PLANT_UNALIGNED_STORE = 0x04,         // Ctrl-D
	PLANT_BRANCH_TO_NOTHING = 0x05,       // Ctrl-E
	PLANT_STACK_OVERFLOW = 0x06,          // Ctrl-F
};

// above the RAM of every board QEMU models and below 4 GiB, where neither
// virt (RAM from 1 GiB, -m 128M) nor the Pis (devices up to 0x40040000 on
// the Pi 3; RAM to 2 GiB, then devices from 0xfc000000 on the Pi 4) put
// anything
#define PLANT_NOTHING_AT 0xc0000000ul
