// the Pi's screen: a framebuffer the firmware allocates when asked through
// the mailbox's property channel, scanned out to HDMI. set up at the first
// present (and again for a frame of another size), in one message. the
// firmware's answer must be checked (its mailbox documentation): since
// 2020 it answers BGR to a request for RGB (raspberrypi/firmware issue
// 1320), and it may grant 32 bits a pixel; the frame is copied in the
// order and depth it answered. while it answers otherwise than that the
// board has no screen, and presents only ask again
#include "display/display.h"

#include "platform/bcm283x/mailbox.h"

enum : uint32_t {
	DEPTH = 24,
	DEPTH_WORDS = 32,       // a pixel a word, its top byte alpha
	OPAQUE = 0xffu << 24,   // that byte at 255
	ORDER_BGR = 0,          // bytes B, G, R in memory
	ORDER_RGB = 1,          // bytes R, G, B in memory
	ALIGNMENT = 4096,
	TAG_ALLOCATE = 0x40001,
	TAG_PITCH = 0x40008,
	TAG_PHYSICAL_SIZE = 0x48003,
	TAG_VIRTUAL_SIZE = 0x48004,
	TAG_DEPTH = 0x48005,
	TAG_PIXEL_ORDER = 0x48006,
	TAG_OFFSET = 0x48009,
	// the bus address of the buffer, with the VideoCore's cache alias bits
	ARM_ADDRESS = 0x3fffffff,
};

// a tag: its id, its value's size in bytes, its code word, then the value
struct tag_layout {
	uint32_t id;
	uint32_t words;
	uint32_t request[2];
};

// in the message's order, which the firmware follows
enum tag_index { PHYSICAL_SIZE, VIRTUAL_SIZE, OFFSET, DEPTH_OF, PIXEL_ORDER, ALLOCATE, PITCH, TAG_COUNT };

// the size and code words, three words a tag, the values (11 words), the end tag
enum : uint32_t { MESSAGE_WORDS = 2 + TAG_COUNT * 3 + 11 + 1 };

static struct {
	alignas(16) volatile uint32_t message[MESSAGE_WORDS];
	volatile uint8_t *screen;   // 0 until set up
	uint32_t width, height;     // the size it was set up for
	uint32_t pitch;
	uint32_t depth;   // DEPTH or DEPTH_WORDS
	bool bgr;         // red's byte and blue's swapped
} fb;

// the message of the tags, each tag's value at *at[i]
static void write_message(const tag_layout *tags, uint32_t *at)
{
	volatile uint32_t *m = fb.message;
	uint32_t n = 2;
	for (uint32_t i = 0; i < TAG_COUNT; i++) {
		const tag_layout &t = tags[i];
		m[n++] = t.id;
		m[n++] = t.words * 4;
		m[n++] = MAILBOX_REQUEST;
		at[i] = n;
		for (uint32_t w = 0; w < t.words; w++)
			m[n++] = t.request[w];
	}
	m[n++] = 0;   // the end tag
	m[0] = n * 4;
	m[1] = MAILBOX_REQUEST;
}

// an answered tag's value, which must be as long as asked: the firmware
// answers a tag it does not know with success and no value
static bool answered(uint32_t at, uint32_t words)
{
	uint32_t code = fb.message[at - 1];
	return (code & MAILBOX_TAG_DONE) && (code & ~MAILBOX_TAG_DONE) >= words * 4;
}

// a screen of width x height, or none (fb.screen 0)
static bool set_up(uint32_t width, uint32_t height)
{
	const tag_layout tags[TAG_COUNT] = {
		{ TAG_PHYSICAL_SIZE, 2, { width, height } },
		{ TAG_VIRTUAL_SIZE, 2, { width, height } },
		{ TAG_OFFSET, 2, { 0, 0 } },
		{ TAG_DEPTH, 1, { DEPTH } },
		{ TAG_PIXEL_ORDER, 1, { ORDER_RGB } },
		{ TAG_ALLOCATE, 2, { ALIGNMENT, 0 } },
		{ TAG_PITCH, 1, { 0 } },
	};
	uint32_t at[TAG_COUNT];
	fb.screen = 0;
	write_message(tags, at);
	if (!mailbox_call(MAILBOX_PROPERTY, fb.message))
		return false;
	for (uint32_t i = 0; i < TAG_COUNT; i++)
		if (!answered(at[i], tags[i].words))
			return false;
	volatile uint32_t *m = fb.message;
	uint32_t depth = m[at[DEPTH_OF]], order = m[at[PIXEL_ORDER]], pitch = m[at[PITCH]];
	// a word a pixel wants rows of whole words: every store aligned
	bool words = depth == DEPTH_WORDS && pitch % 4 == 0;
	bool granted = m[at[PHYSICAL_SIZE]] == width && m[at[PHYSICAL_SIZE] + 1] == height &&
		       (depth == DEPTH || words) && (order == ORDER_RGB || order == ORDER_BGR) &&
		       m[at[ALLOCATE]] != 0 && pitch >= width * (depth / 8);
	if (!granted)
		return false;
	fb.width = width;
	fb.height = height;
	fb.pitch = pitch;
	fb.depth = depth;
	fb.bgr = order == ORDER_BGR;
	fb.screen = (volatile uint8_t *)(uintptr_t)(m[at[ALLOCATE]] & ARM_ADDRESS);
	return true;
}

// a row of three bytes a pixel, in the screen's order
static void copy_row_bytes(volatile uint8_t *row, const uint8_t *rgb)
{
	const uint32_t first = fb.bgr ? 2 : 0, last = 2 - first;
	for (uint32_t x = 0; x < fb.width; x++, rgb += 3) {
		row[3 * x] = rgb[first];
		row[3 * x + 1] = rgb[1];
		row[3 * x + 2] = rgb[last];
	}
}

// a row of a word a pixel, its bytes in memory in the screen's order and
// its alpha opaque: the firmware ignores alpha by default
// (framebuffer_ignore_alpha, raspberrypi/firmware#685), but a scan-out
// that reads it takes 0 for transparent, a black screen
// (raspberrypi/firmware#1971); circle writes 255 there too
static void copy_row_words(volatile uint8_t *row, const uint8_t *rgb)
{
	volatile uint32_t *pixel = (volatile uint32_t *)row;
	const uint32_t first = fb.bgr ? 2 : 0, last = 2 - first;
	for (uint32_t x = 0; x < fb.width; x++, rgb += 3)
		pixel[x] = rgb[first] | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[last] << 16 | OPAQUE;
}

// row by row, since the firmware may pad a row beyond its pixels
static void copy_frame(const uint8_t *rgb)
{
	for (uint32_t y = 0; y < fb.height; y++, rgb += 3 * fb.width) {
		volatile uint8_t *row = fb.screen + y * fb.pitch;
		if (fb.depth == DEPTH_WORDS)
			copy_row_words(row, rgb);
		else
			copy_row_bytes(row, rgb);
	}
}

extern "C" void display_present(const uint8_t *rgb, uint32_t width, uint32_t height)
{
	bool set = fb.screen != 0 && fb.width == width && fb.height == height;
	if (!set && !set_up(width, height))
		return;
	copy_frame(rgb);
}
