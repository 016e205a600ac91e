// the screen: the last rendered frame shown on the board's display, where
// it has one; where it has none, nothing happens
#pragma once

extern "C" {
// shows gpu_color on the screen
void display_present(void);
}
