// the screen: a frame shown on the board's display, where it has one;
// where it has none, nothing happens
#pragma once
#include <stdint.h>

extern "C" {
// shows the frame of width x height pixels, rows top down, bytes R, G, B
void display_present(const uint8_t *rgb, uint32_t width, uint32_t height);
}
