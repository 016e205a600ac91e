#include "fake_display.h"

#include "display/display.h"

int fake_display_presents;

extern "C" void display_present(const uint8_t *, uint32_t, uint32_t)
{
	fake_display_presents++;
}
