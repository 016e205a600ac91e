// the YMODEM sender against a receiver the test plays
#include <gtest/gtest.h>

#include <thread>

#include "host/ymodem.h"
#include "line_pair.h"

TEST(Ymodem, BlocksAreNumberedPaddedAndCrcChecked)
{
	EXPECT_EQ(ymodem_crc16("123456789"), 0x31c3) << "CRC-16/XMODEM's check value";
	std::string b = ymodem_data_block(255, "abc");
	ASSERT_EQ(b.size(), 3 + YMODEM_BLOCK + 2);
	EXPECT_EQ(b.substr(0, 3), std::string("\x02\xff\x00", 3));
	EXPECT_EQ(b.substr(3, 4), "abc\x1a") << "the rest SUB";
	uint16_t crc = ymodem_crc16(b.substr(3, YMODEM_BLOCK));
	EXPECT_EQ((uint8_t)b[3 + YMODEM_BLOCK], crc >> 8) << "high byte first";
	EXPECT_EQ((uint8_t)b[4 + YMODEM_BLOCK], crc & 0xff);
	std::string h = ymodem_header_block("Image", 14320);
	ASSERT_EQ(h.size(), 3 + 128 + 2);
	EXPECT_EQ(h.substr(0, 3), std::string("\x01\x00\xff", 3));
	EXPECT_EQ(h.substr(3, 12), std::string("Image\0"
					       "14320\0",
					       12));
	EXPECT_EQ(ymodem_header_block("", 0).substr(3, 128), std::string(128, '\0')) << "the batch's end";
}

// the sender against a receiver the test plays on the other end of the
// line: what it sends, as the receiver takes each block out of it
struct ymodem_receiver {
	std::string said;   // the receiver's answers, in turn
	std::vector<std::string> blocks;

	void serve(serial_session &far)
	{
		size_t next = 0;
		auto answer = [&] {
			for (; next < said.size() && said[next] != '|'; next++)
				serial_send(far, std::string(1, said[next]));
			next++;
		};
		answer();   // 'C' before the first block
		for (;;) {
			serial_read kind = serial_read_exact(far, 1, 2000);
			if (!kind.ok())
				return;
			size_t rest = kind.bytes[0] == YMODEM_SOH   ? 2 + 128 + 2
				      : kind.bytes[0] == YMODEM_STX ? 2 + 1024 + 2
								    : 0;
			blocks.push_back(kind.bytes + serial_read_exact(far, rest, 2000).bytes);
			answer();
		}
	}
};

TEST(Ymodem, SendsAgainOnNakAndStopsOnCancel)
{
	const std::string file(1500, 'k');
	const struct {
		const char *what;
		std::string said;   // after each block, '|' between
		bool sent;
		size_t blocks;   // the blocks and EOTs sent
	} cases[] = {
		// octal: ACK \006, NAK \025, CAN \030
		{ "taken at once", "C|\006C|\006|\006|\025|\006C|\006", true, 6 },
		{ "a block refused once", "C|\006C|\025|\006|\006|\006C|\006", true, 6 },
		{ "text before the first ask", "## Ready\r\nC|\006C|\006|\006|\006C|\006", true, 5 },
		{ "cancelled", "C|\006C|\030\030", false, 2 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		line_pair p;
		ymodem_receiver r{ k.said, {} };
		std::thread receiver([&] { r.serve(p.far); });
		std::string why;
		bool sent = ymodem_send(
			p.near, "k.img", file, 2000, [](size_t) {}, &why);
		p.near = serial_session();
		receiver.join();
		EXPECT_EQ(sent, k.sent) << why;
		EXPECT_EQ(r.blocks.size(), k.blocks);
		if (k.sent) {
			EXPECT_EQ(r.blocks.front(), ymodem_header_block("k.img", file.size()));
			EXPECT_EQ(r.blocks.back(), ymodem_header_block("", 0));
		}
	}
}
