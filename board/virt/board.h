// the virt board: where its devices and the memory the kernel may use lie
#pragma once
#include <stdint.h>

// the console's PL011 (BOARD_UART, from board.mk). QEMU passes bytes at
// any line speed, so no reference clock governs the divisors: they are
// written as 0
static const uintptr_t BOARD_UART_BASE = BOARD_UART;
static const uint32_t BOARD_UART_IBRD = 0;
static const uint32_t BOARD_UART_FBRD = 0;

// the UART's lines are wired to it: nothing to route
static inline void board_uart_pins(void) {}

// QEMU's firmware configuration device: the data port, the selector and
// the DMA address register
static const uintptr_t BOARD_FW_CFG = 0x09020000;

// the screen's own buffer and the display driver's scratch memory lie
// outside the image, like the stack, well above it, so that the image's
// layout is the same with a screen and without
static const uintptr_t BOARD_DISPLAY_MEMORY = 0x40400000;
