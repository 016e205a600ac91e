// a line before each long step of a test, out at once: a test that ctest's
// time limit ends has said which step it was in, where its own failure
// messages would have come too late
#pragma once
#include <cstdio>
#include <string>

inline void test_step(const std::string &what)
{
	printf("[ STEP     ] %s\n", what.c_str());
	fflush(stdout);
}
