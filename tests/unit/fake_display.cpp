#include "fake_display.h"

#include "display/display.h"

int fake_display_presents;

extern "C" void display_present(void)
{
	fake_display_presents++;
}
