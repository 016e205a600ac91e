// the serial loader's side of its protocol on the in-memory PL011 and the
// fake board's clock and RAM: a receive error the PL011 flags beside a
// byte of the image ends the transfer with a NO that names it and how
// many bytes had come before it
#include <gtest/gtest.h>

#include "fake_loader_board.h"
#include "fake_pl011.h"
#include "host/loader_link.h"
#include "loader/line.h"

namespace {

const loader_limits LIMITS = { "raspi3b", 0x80000, 0x2000000 };

class loader_protocol : public testing::Test {
protected:
	void SetUp() override
	{
		fake_pl011_reset();
		fake_loader_reset();
	}

	// a turn with the request for image at 0x80000 and its bytes on the
	// line, the byte at error_at with the error bits beside it; what the
	// loader said after its announcement
	std::string turn(const std::string &image, size_t error_at, uint32_t error, loader_outcome *o)
	{
		fake_pl011_feed(loader_request(0x80000, image, 0x80000));
		for (size_t i = 0; i < image.size(); i++)
			fake_pl011_feed_word((uint8_t)image[i] | (i == error_at ? error : 0));
		uint64_t entry = 0;
		*o = loader_turn(&LIMITS, &entry);
		const std::string &said = fake_loader_said();
		return said.substr(said.find("\r\n") + 2);
	}
};

TEST_F(loader_protocol, image_that_comes_whole_is_stored_and_entered)
{
	const std::string image = "a kernel's bytes";
	loader_outcome o;
	EXPECT_EQ(turn(image, std::string::npos, 0, &o), "OK\r\nGO\r\n");
	EXPECT_EQ(o, LOADER_LOADED);
	const std::vector<fake_loader_store> &stored = fake_loader_stores();
	ASSERT_EQ(stored.size(), image.size());
	for (size_t i = 0; i < image.size(); i++) {
		EXPECT_EQ(stored[i].at, 0x80000 + i);
		EXPECT_EQ(stored[i].byte, (uint8_t)image[i]) << i;
	}
}

TEST_F(loader_protocol, receive_error_is_named_with_the_bytes_before_it)
{
	const std::string image(14760, 'k');
	const struct {
		uint32_t bits;
		const char *answer;
	} cases[] = {
		{ DR_OE, "NO overrun after 5120 of 14760 bytes\r\n" },
		{ DR_FE, "NO framing error after 5120 of 14760 bytes\r\n" },
		{ DR_PE, "NO parity error after 5120 of 14760 bytes\r\n" },
		// a break is a frame of zeros too long: the PL011 flags both
		{ DR_BE | DR_FE, "NO break after 5120 of 14760 bytes\r\n" },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.answer);
		SetUp();
		loader_outcome o;
		EXPECT_EQ(turn(image, 5120, k.bits, &o), std::string("OK\r\n") + k.answer);
		EXPECT_EQ(o, LOADER_REFUSED);
		EXPECT_EQ(fake_pl011_pending(), 0u) << "the rest of the image left on the line";
	}
}

TEST_F(loader_protocol, first_of_several_errors_is_the_one_told)
{
	fake_pl011_feed(loader_request(0x80000, "abcdef", 0x80000));
	for (uint32_t word : { 'a' | 0u, 'b' | DR_PE, 'c' | 0u, 'd' | DR_OE, 'e' | 0u, 'f' | 0u })
		fake_pl011_feed_word(word);
	uint64_t entry;
	EXPECT_EQ(loader_turn(&LIMITS, &entry), LOADER_REFUSED);
	EXPECT_NE(fake_loader_said().find("NO parity error after 1 of 6 bytes\r\n"), std::string::npos)
		<< fake_loader_said();
}

}   // namespace
