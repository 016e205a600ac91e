// what the kernel says on the serial line and the host reads there, each
// written once: the shell's prompt, the line before a frame, the frame's
// size and its PPM header's parts, the shell's degree factor. the texts
// are as the kernel hands them to uart_puts, each "\n" leaving as CR LF
// (host/console.h has them as the line carries them); those sent once are
// macros, a literal where they are sent. freestanding: the kernel, the
// renderer and the host include it
#pragma once
#include <stdint.h>

// the shell's prompt, after the banner and after every line
static constexpr char K_PROMPT[] = "vantrope> ";

// gpu ppm: the line before the frame's first byte
#define K_FRAME_TRIGGER "gpu: dumping PPM frame...\n"

// the shell's degrees to radians for gpu cube (not pi/180)
static constexpr float K_DEG_TO_RAD = 0.0174533f;

// the frame: rows top down, three bytes a pixel, R, G, B
enum : int32_t {
	OSSEL_FRAME_W = 400,
	OSSEL_FRAME_H = 400,
};

// the PPM header: the magic and its line end, the width, a space, the
// height, a line feed, the maximum sample value, a line feed
#define OSSEL_PPM_MAGIC "P6\n"
#define OSSEL_PPM_MAXVAL "255"
