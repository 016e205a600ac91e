// the Pi's framebuffer driver against a firmware played by the test: the
// screen is taken when every tag comes back as asked or in an order or
// depth the driver copies in (B, G, R; a word a pixel, its alpha
// opaque), set up once, and every frame is copied row by row at the
// pitch the firmware gives, each pixel the frame's in the screen's order
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <functional>
#include <vector>

#include "platform/bcm283x/framebuffer.cpp"

namespace {

const uint32_t FRAME_W = 400, FRAME_H = 400;
uint8_t gpu_color[FRAME_W * FRAME_H * 3];

// where the firmware's buffer lies: below 1 GiB, as on the Pi, so that the
// driver's masking of the bus bits leaves its address as it is
const uintptr_t SCREEN_AT = 0x2f000000;
const size_t SCREEN_BYTES = 1 << 20;

// what the firmware does with one tag: its id, and its value words to
// answer in place; returns the answer's length in bytes
using tag_answer = std::function<uint32_t(uint32_t id, volatile uint32_t *value)>;

struct fake_firmware {
	tag_answer answer;
	uint32_t calls = 0;
	uint32_t channel = 0;
	std::vector<uint32_t> tags;
};

fake_firmware firmware;

// the pitch, address and order a firmware that does all that is asked gives
uint32_t as_asked(uint32_t id, volatile uint32_t *v, uint32_t pitch)
{
	switch (id) {
	case TAG_ALLOCATE:
		v[0] = SCREEN_AT | 0xc0000000;
		v[1] = SCREEN_BYTES;
		return 8;
	case TAG_PITCH: v[0] = pitch; return 4;
	case TAG_DEPTH:
	case TAG_PIXEL_ORDER: return 4;
	default: return 8;
	}
}

class pi_framebuffer : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		void *at = mmap((void *)SCREEN_AT, SCREEN_BYTES, PROT_READ | PROT_WRITE,
				MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		ASSERT_EQ(at, (void *)SCREEN_AT) << "the test's stand-in for the firmware's buffer";
		for (size_t i = 0; i < sizeof gpu_color; i++)
			gpu_color[i] = (uint8_t)(i * 7 + i / 1200);
	}
	static void TearDownTestSuite() { munmap((void *)SCREEN_AT, SCREEN_BYTES); }

	// a board just booted: no screen yet, the firmware's buffer blank
	static void boot(tag_answer answer)
	{
		fb.screen = nullptr;
		firmware = {};
		firmware.answer = std::move(answer);
		memset((void *)SCREEN_AT, 0, SCREEN_BYTES);
	}
	static const uint8_t *screen() { return (const uint8_t *)SCREEN_AT; }
};

// the screen's pixel (x, y) as red, green and blue, read in the order and
// depth the firmware answered
struct screen_format {
	uint32_t depth, order, pitch;
};

std::array<uint8_t, 3> pixel_at(const screen_format &f, uint32_t x, uint32_t y)
{
	const uint8_t *p = (const uint8_t *)SCREEN_AT + y * f.pitch + x * (f.depth / 8);
	return f.order == ORDER_RGB ? std::array<uint8_t, 3>{ p[0], p[1], p[2] }
				    : std::array<uint8_t, 3>{ p[2], p[1], p[0] };
}

TEST_F(pi_framebuffer, asks_once_and_copies_every_frame_at_the_pitch_in_the_order_and_depth_answered)
{
	const screen_format formats[] = {
		{ 24, ORDER_RGB, 1200 },
		{ 24, ORDER_RGB, 1280 },
		// what current firmware answers to a request for RGB
		{ 24, ORDER_BGR, 1200 },
		{ 32, ORDER_RGB, 1600 },
		{ 32, ORDER_BGR, 1664 },
	};
	for (const screen_format &f : formats) {
		SCOPED_TRACE(testing::Message() << f.depth << " bits, order " << f.order << ", pitch " << f.pitch);
		boot([f](uint32_t id, volatile uint32_t *v) {
			uint32_t n = as_asked(id, v, f.pitch);
			if (id == TAG_DEPTH)
				v[0] = f.depth;
			if (id == TAG_PIXEL_ORDER)
				v[0] = f.order;
			return n;
		});
		display_present(gpu_color, FRAME_W, FRAME_H);
		display_present(gpu_color, FRAME_W, FRAME_H);
		EXPECT_EQ(firmware.calls, 1u) << "set up once";
		EXPECT_EQ(firmware.channel, MAILBOX_PROPERTY);
		EXPECT_EQ(firmware.tags, (std::vector<uint32_t>{ TAG_PHYSICAL_SIZE, TAG_VIRTUAL_SIZE, TAG_OFFSET,
								 TAG_DEPTH, TAG_PIXEL_ORDER, TAG_ALLOCATE, TAG_PITCH }));
		int wrong = 0;
		for (uint32_t y = 0; y < FRAME_H; y++)
			for (uint32_t x = 0; x < FRAME_W; x++) {
				const uint8_t *want = gpu_color + (y * FRAME_W + x) * 3;
				wrong += pixel_at(f, x, y) != std::array<uint8_t, 3>{ want[0], want[1], want[2] };
			}
		EXPECT_EQ(wrong, 0) << "pixels not the frame's";
		const uint32_t row_bytes = FRAME_W * f.depth / 8;
		if (f.pitch > row_bytes)
			EXPECT_EQ(screen()[row_bytes], 0) << "the padding past a row is the firmware's";
		if (f.depth == 32)
			for (uint32_t x : { 0u, FRAME_W - 1 })
				EXPECT_EQ(screen()[(FRAME_H - 1) * f.pitch + x * 4 + 3], 0xff)
					<< "a word's alpha, opaque";
	}
}

// the screen is the frame's size: a frame of another size asks for a
// screen of its own, and is copied at the new screen's width
TEST_F(pi_framebuffer, asks_again_for_a_frame_of_another_size)
{
	boot([](uint32_t id, volatile uint32_t *v) { return as_asked(id, v, 1200); });
	display_present(gpu_color, FRAME_W, FRAME_H);
	uint32_t asked[2] = {};
	firmware.answer = [&asked](uint32_t id, volatile uint32_t *v) {
		if (id == TAG_PHYSICAL_SIZE) {
			asked[0] = v[0];
			asked[1] = v[1];
		}
		return as_asked(id, v, 640);
	};
	memset((void *)SCREEN_AT, 0, SCREEN_BYTES);
	display_present(gpu_color, 200, 100);
	display_present(gpu_color, 200, 100);
	EXPECT_EQ(firmware.calls, 2u) << "once for each size";
	EXPECT_EQ(asked[0], 200u);
	EXPECT_EQ(asked[1], 100u);
	EXPECT_EQ(memcmp(screen() + 99 * 640, gpu_color + 99 * 600, 600), 0) << "the last row at the new pitch";
	EXPECT_EQ(screen()[99 * 640 + 600], 0) << "nothing past the new width";
}

// the firmware answers a tag it does not know with success and no value,
// and may give another size, depth or order than asked: no screen then,
// and nothing written anywhere
TEST_F(pi_framebuffer, takes_no_screen_the_firmware_did_not_give_as_asked)
{
	const struct {
		const char *what;
		uint32_t tag;
		std::function<uint32_t(volatile uint32_t *)> answer;
	} cases[] = {
		{ "an unknown allocation tag", TAG_ALLOCATE, [](volatile uint32_t *) { return 0u; } },
		{ "an unknown pitch tag", TAG_PITCH, [](volatile uint32_t *) { return 0u; } },
		{ "no buffer", TAG_ALLOCATE,
		  [](volatile uint32_t *v) {
			  v[0] = 0;
			  return 8u;
		  } },
		{ "an order neither RGB nor BGR", TAG_PIXEL_ORDER,
		  [](volatile uint32_t *v) {
			  v[0] = 2;
			  return 4u;
		  } },
		{ "16 bits", TAG_DEPTH,
		  [](volatile uint32_t *v) {
			  v[0] = 16;
			  return 4u;
		  } },
		{ "a smaller screen", TAG_PHYSICAL_SIZE,
		  [](volatile uint32_t *v) {
			  v[0] = 320;
			  return 8u;
		  } },
		{ "a pitch too short", TAG_PITCH,
		  [](volatile uint32_t *v) {
			  v[0] = 800;
			  return 4u;
		  } },
		{ "a short answer to the order", TAG_PIXEL_ORDER, [](volatile uint32_t *) { return 2u; } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		boot([&c](uint32_t id, volatile uint32_t *v) {
			uint32_t n = as_asked(id, v, 1200);
			return id == c.tag ? c.answer(v) : n;
		});
		display_present(gpu_color, FRAME_W, FRAME_H);
		display_present(gpu_color, FRAME_W, FRAME_H);
		EXPECT_EQ(fb.screen, nullptr);
		EXPECT_EQ(firmware.calls, 2u) << "asked again at the next frame";
		std::vector<uint8_t> zero(400 * 1200);
		EXPECT_EQ(memcmp(screen(), zero.data(), zero.size()), 0) << "written without a screen";
	}
}

}   // namespace

// the firmware: walks the tags, answers each in place with its code word
// (bit 31 and the answer's length), and the message with success
extern "C" bool mailbox_call(uint32_t channel, volatile uint32_t *m)
{
	firmware.calls++;
	firmware.channel = channel;
	firmware.tags.clear();
	for (uint32_t at = 2; m[at] != 0; at += 3 + m[at + 1] / 4) {
		firmware.tags.push_back((uint32_t)m[at]);
		m[at + 2] = MAILBOX_TAG_DONE | firmware.answer(m[at], m + at + 3);
	}
	m[1] = MAILBOX_SUCCESS;
	return true;
}
