// cases whose ends scripts/run-ctest lists: a skip's reason among what the
// case said before it, on two lines, with the characters XML escapes
#include <gtest/gtest.h>

#include <cstdio>

TEST(cases, passes) {}

TEST(cases, fails)
{
	FAIL() << "on purpose";
}

TEST(cases, skips_with_a_reason)
{
	printf("[ STEP     ] asking QEMU for its boards\n");
	GTEST_SKIP() << "QEMU 7.2.0 has no <raspi4b> & no \"raspi5\"\nit has them from 9.0 on";
}

TEST(cases, skips_without_one)
{
	GTEST_SKIP();
}
