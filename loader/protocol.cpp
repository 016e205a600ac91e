// the loader's side of the protocol, a turn at a time: announce, wait for
// a request, check it, take the bytes, check them. every wait has a
// deadline in the counter's ticks; nothing here knows the board
#include "loader/protocol.h"

#include "loader/line.h"

struct request {
	uint64_t at;
	uint32_t length;
	uint32_t crc;
	uint64_t entry;
};

static void put_text(const char *s)
{
	for (; *s; s++)
		loader_line_put((uint8_t)*s);
}

// in hex, at least min_digits of it
static void put_hex(uint64_t v, int min_digits)
{
	char d[16];
	int n = 0;
	do {
		d[n++] = "0123456789abcdef"[v & 15];
		v >>= 4;
	} while (v != 0 || n < min_digits);
	while (n > 0)
		loader_line_put((uint8_t)d[--n]);
}

static void put_decimal(uint64_t v)
{
	char d[20];
	int n = 0;
	do {
		d[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v != 0);
	while (n > 0)
		loader_line_put((uint8_t)d[--n]);
}

// "VTLOAD 1 raspi3b 80000-2000000": the protocol, the board and the RAM
// the loader takes images into
static void announce(const loader_limits *l)
{
	put_text(LOADER_ANNOUNCEMENT);
	put_decimal(LOADER_VERSION);
	put_text(" ");
	put_text(l->board);
	put_text(" ");
	put_hex(l->ram_start, 1);
	put_text("-");
	put_hex(l->ram_end, 1);
	put_text("\r\n");
}

// the next byte, if it comes before the deadline (in ticks)
static bool get_by(uint64_t deadline, uint8_t *c)
{
	uint32_t word;
	while (!loader_line_get(&word))
		if (loader_counter() >= deadline)
			return false;
	*c = (uint8_t)word;
	return true;
}

static uint64_t little_endian(const uint8_t *p, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

// the request's fields after its magic: where (8 bytes), how long (4),
// the bytes' CRC (4), the entry (8), and the CRC of all before (4); the
// reason when it does not come whole
static const char *take_request(request *r, uint64_t byte_ticks)
{
	uint8_t b[LOADER_REQUEST_BYTES];
	for (uint32_t i = 0; i < 4; i++)
		b[i] = (uint8_t)(LOADER_REQUEST_MAGIC >> 8 * i);
	for (uint32_t i = 4; i < LOADER_REQUEST_BYTES; i++)
		if (!get_by(loader_counter() + byte_ticks, &b[i]))
			return "timeout in the request";
	if (loader_crc32(0, b, 28) != little_endian(b + 28, 4))
		return "request damaged";
	r->at = little_endian(b + 4, 8);
	r->length = (uint32_t)little_endian(b + 12, 4);
	r->crc = (uint32_t)little_endian(b + 16, 4);
	r->entry = little_endian(b + 20, 8);
	return nullptr;
}

static const char *refusal(const loader_limits *l, const request *r)
{
	if (r->length == 0)
		return "no bytes";
	if (r->at < l->ram_start || r->at >= l->ram_end)
		return "outside the RAM";
	if (r->length > l->ram_end - l->ram_start)
		return "too long";
	if (r->length > l->ram_end - r->at)
		return "over the loader";
	if (r->entry < r->at || r->entry - r->at >= r->length)
		return "entry outside the image";
	return nullptr;
}

// how the bytes came: as many as came in time, their CRC, and the first
// receive error with the count of bytes before it
struct arrival {
	uint64_t got;
	uint32_t crc;
	uint32_t error;   // the error bits of UARTDR, 0 for none
	uint64_t error_after;
};

// the image's bytes into place, as many as come in time, each within
// byte_ticks of the one before. the loop the line's speed is set against:
// one poll, one read, one store and a CRC step a byte, no call
static arrival take_image(const request *r, uint64_t byte_ticks)
{
	arrival a = { 0, ~0u, 0, 0 };
	uint64_t deadline = loader_counter() + byte_ticks;
	while (a.got < r->length) {
		uint32_t word;
		if (!loader_line_get(&word)) {
			if (loader_counter() >= deadline)
				break;
			continue;
		}
		if ((word & DR_ERRORS) != 0 && a.error == 0) {
			a.error = word & DR_ERRORS;
			a.error_after = a.got;
		}
		loader_store(r->at + a.got, (uint8_t)word);
		a.crc = loader_crc32_step(a.crc, (uint8_t)word);
		a.got++;
		deadline = loader_counter() + byte_ticks;
	}
	a.crc = ~a.crc;
	return a;
}

// a receive error by its name; a break shows as a framing error too
static const char *error_name(uint32_t error)
{
	if (error & DR_BE)
		return "break";
	if (error & DR_OE)
		return "overrun";
	if (error & DR_FE)
		return "framing error";
	return "parity error";
}

// "NO overrun after 5120 of 14760 bytes"
static void put_shortfall(const char *what, uint64_t after, uint64_t length)
{
	put_text("NO ");
	put_text(what);
	put_text(" after ");
	put_decimal(after);
	put_text(" of ");
	put_decimal(length);
	put_text(" bytes\r\n");
}

static loader_outcome serve(const loader_limits *l, uint64_t byte_ticks, uint64_t *entry)
{
	request r;
	const char *why = take_request(&r, byte_ticks);
	if (why == nullptr)
		why = refusal(l, &r);
	if (why != nullptr) {
		put_text("NO ");
		put_text(why);
		put_text("\r\n");
		return LOADER_REFUSED;
	}
	put_text("OK\r\n");
	arrival a = take_image(&r, byte_ticks);
	if (a.error != 0) {
		put_shortfall(error_name(a.error), a.error_after, r.length);
		return LOADER_REFUSED;
	}
	if (a.got < r.length) {
		put_shortfall("timeout", a.got, r.length);
		return LOADER_REFUSED;
	}
	if (a.crc != r.crc) {
		put_text("NO crc ");
		put_hex(a.crc, 8);
		put_text(", not ");
		put_hex(r.crc, 8);
		put_text("\r\n");
		return LOADER_REFUSED;
	}
	put_text("GO\r\n");
	*entry = r.entry;
	return LOADER_LOADED;
}

extern "C" loader_outcome loader_turn(const loader_limits *limits, uint64_t *entry)
{
	announce(limits);
	// the one division: the deadlines in the counter's ticks
	const uint64_t ms = loader_counter_hz() / 1000;
	uint64_t end = loader_counter() + LOADER_TURN_MS * ms;
	// the magic's bytes as they come, the first lowest
	uint32_t window = 0;
	for (uint8_t c; get_by(end, &c);) {
		if (c == LOADER_ASK)
			return LOADER_QUIET;
		window = window >> 8 | (uint32_t)c << 24;
		if (window == LOADER_REQUEST_MAGIC)
			return serve(limits, LOADER_BYTE_MS * ms, entry);
	}
	return LOADER_QUIET;
}
