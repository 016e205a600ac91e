// the Pi's UART clock against a firmware played by the test: the firmware
// is asked to run clock 2 at the rate make worked the divisors out from
// (48 MHz, for 115200 baud: 26 and 3/64), and the divisors follow the rate
// it answers, or reports when it refuses, whichever it is
#include <gtest/gtest.h>

#include <vector>

#include "platform/bcm283x/uart_clock.cpp"

namespace {

// what the firmware answers a tag: its answer's length in bytes (bit 31
// set: answered; 0: not), the rate it writes over the asked one
struct answer {
	uint32_t code, rate;
};

struct fake_firmware {
	answer set, get;
	std::vector<uint32_t> tags;
	std::vector<uint32_t> asked_rates;
} firmware;

const answer REFUSED = { 0, 0 };

answer gives(uint32_t rate)
{
	return { MAILBOX_TAG_DONE | 8, rate };
}

TEST(pi_uart_clock, divisors_follow_the_rate_the_firmware_runs_the_uart_at)
{
	const struct {
		const char *what;
		answer set, get;
		std::vector<uint32_t> tags;
		uint32_t ibrd, fbrd;
	} cases[] = {
		{ "set as asked", gives(48000000), REFUSED, { TAG_SET_CLOCK_RATE }, 26, 3 },
		// 3 MHz / (16 * 115200) = 1.628: 1 and 40/64
		{ "set to another rate", gives(3000000), REFUSED, { TAG_SET_CLOCK_RATE }, 1, 40 },
		// 24 MHz: 13.02, 13 and 1/64
		{ "refused, running at another", REFUSED, gives(24000000), { TAG_SET_CLOCK_RATE, TAG_GET_CLOCK_RATE }, 13, 1 },
		{ "a short answer, then the rate",
		  { MAILBOX_TAG_DONE | 4, 0 },
		  gives(24000000),
		  { TAG_SET_CLOCK_RATE, TAG_GET_CLOCK_RATE },
		  13,
		  1 },
		{ "refused both", REFUSED, REFUSED, { TAG_SET_CLOCK_RATE, TAG_GET_CLOCK_RATE }, 26, 3 },
		// 1 MHz cannot make 115200 baud (a divisor of 0.54): make's divisors stay
		{ "a rate too slow for the speed", gives(1000000), REFUSED, { TAG_SET_CLOCK_RATE }, 26, 3 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		firmware = { k.set, k.get, {}, {} };
		board_uart_ibrd = board_uart_fbrd = 0;
		board_uart_clock();
		EXPECT_EQ(firmware.tags, k.tags);
		EXPECT_EQ(firmware.asked_rates[0], 48000000u) << "the rate make's divisors are for";
		EXPECT_EQ(board_uart_ibrd, k.ibrd);
		EXPECT_EQ(board_uart_fbrd, k.fbrd);
	}
}

}   // namespace

// the firmware: the one tag of the message answered in place as the case
// says, the UART's clock id kept
extern "C" bool mailbox_call(uint32_t channel, volatile uint32_t *m)
{
	EXPECT_EQ(channel, MAILBOX_PROPERTY);
	EXPECT_EQ(m[0], MESSAGE_WORDS * 4);
	EXPECT_EQ(m[5], CLOCK_UART);
	EXPECT_EQ(m[8], 0u) << "the end tag";
	firmware.tags.push_back((uint32_t)m[2]);
	firmware.asked_rates.push_back((uint32_t)m[6]);
	const answer &a = m[2] == TAG_SET_CLOCK_RATE ? firmware.set : firmware.get;
	m[4] = a.code;
	if (a.code != 0)
		m[6] = a.rate;
	m[1] = MAILBOX_SUCCESS;
	return true;
}
