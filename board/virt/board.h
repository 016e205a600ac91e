// the virt board: where its devices and the memory the kernel may use lie
#pragma once
#include <stdint.h>

// QEMU's firmware configuration device: the data port, the selector and
// the DMA address register
static const uintptr_t BOARD_FW_CFG = 0x09020000;

// the screen's own buffer and the display driver's scratch memory lie
// outside the image, like the stack, well above it, so that the image's
// layout is the same with a screen and without
static const uintptr_t BOARD_DISPLAY_MEMORY = 0x40400000;
