// the screen for host builds of the kernel sources: counts the frames the
// shell presents
#pragma once

extern int fake_display_presents;
