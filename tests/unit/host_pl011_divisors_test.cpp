// the PL011's divisors for a clock and a speed
#include <gtest/gtest.h>

#include "host/pl011_divisors.h"

TEST(Pl011Divisors, TheClockOverSixteenTimesTheSpeedInSixtyFourths)
{
	const struct {
		uint32_t clock, baud;
		uint32_t ibrd, fbrd;
		double rate;
	} cases[] = {
		// the Pi's 48 MHz (init_uart_clock): 26 + 3/64 for 115200 baud
		{ 48000000, 115200, 26, 3, 115177.0 },
		{ 48000000, 230400, 13, 1, 230492.2 },
		{ 48000000, 460800, 6, 33, 460431.7 },
		{ 48000000, 921600, 3, 16, 923076.9 },
		{ 48000000, 1000000, 3, 0, 1000000 },
		{ 48000000, 2000000, 1, 32, 2000000 },
		{ 48000000, 3000000, 1, 0, 3000000 },   // the divisor's least, 1
		{ 48000000, 9600, 312, 32, 9600 },
		{ 48000000, 46, 65217, 25, 46.0 },
		// 26.995: the fraction rounds up to a whole, carried into IBRD
		{ 48000000, 111132, 27, 0, 111111.1 },
		// the firmware's old 3 MHz clock
		{ 3000000, 115200, 1, 40, 115384.6 },
		// the divisor's most, 65535 and no fraction
		{ 4194240, 4, 65535, 0, 4 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.clock) + " Hz, " + std::to_string(c.baud) + " baud");
		pl011_divisors d;
		ASSERT_TRUE(pl011_divisors_for(c.clock, c.baud, &d));
		EXPECT_EQ(d.ibrd, c.ibrd);
		EXPECT_EQ(d.fbrd, c.fbrd);
		EXPECT_NEAR(d.rate, c.rate, 0.05);
		EXPECT_NEAR(d.error, c.rate / c.baud - 1, 1e-6);
	}
}

TEST(Pl011Divisors, SpeedsOutsideTheDivisorsRangeAreRefusedWithTheNearestThatWork)
{
	const struct {
		uint32_t clock, baud;
		const char *reason;
	} cases[] = {
		{ 48000000, 4000000,
		  "divisor would be 0.75, outside 1 to 65535; the nearest standard speeds it makes: 3000000, 2500000" },
		// a divisor that rounds to 63/64
		{ 48000000, 3047619, "the nearest standard speeds it makes: 3000000, 2500000" },
		{ 48000000, 45,
		  "divisor would be 66666.7, outside 1 to 65535; the nearest standard speeds it makes: 50, 75" },
		{ 3000000, 921600, "the nearest standard speeds it makes: 115200, 57600" },
		// 65535 and a 64th: past the most
		{ 4194241, 4, "at 4194241 Hz the PL011 cannot make 4 baud" },
		{ 500, 1200, "it makes no standard speed" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.clock) + " Hz, " + std::to_string(c.baud) + " baud");
		EXPECT_FALSE(pl011_divisors_for(c.clock, c.baud, nullptr));
		std::string why = pl011_refusal(c.clock, c.baud);
		EXPECT_NE(why.find(c.reason), std::string::npos) << why;
	}
	EXPECT_FALSE(pl011_divisors_for(48000000, 0, nullptr));
}

// rounded to a 64th of a divisor of 1 or more, no speed the range holds
// is more than 1% off: the tolerance the line's framing allows
TEST(Pl011Divisors, EverySpeedAt48MHzFrom46To3000000BaudIsWithinOnePercent)
{
	double worst = 0;
	for (uint32_t baud = 46; baud <= 3000000; baud++) {
		pl011_divisors d;
		ASSERT_TRUE(pl011_divisors_for(48000000, baud, &d)) << baud;
		worst = std::max(worst, std::abs(d.error));
	}
	EXPECT_LE(worst, 0.01);
}
