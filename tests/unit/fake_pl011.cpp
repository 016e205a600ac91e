#include "fake_pl011.h"

#include <cstdlib>
#include <deque>

static std::string sent;
static std::deque<uint32_t> pending;
static std::vector<fake_pl011_write> control;

void fake_pl011_reset()
{
	sent.clear();
	pending.clear();
	control.clear();
}

void fake_pl011_feed(const std::string &bytes)
{
	for (unsigned char b : bytes)
		pending.push_back(b);
}

void fake_pl011_feed_word(uint32_t dr)
{
	pending.push_back(dr);
}

size_t fake_pl011_pending()
{
	return pending.size();
}

std::string fake_pl011_take_output()
{
	std::string out;
	out.swap(sent);
	return out;
}

const std::vector<fake_pl011_write> &fake_pl011_control_writes()
{
	return control;
}

// UARTFR: never TXFF; RXFE while the queue is empty. A read of UARTDR
// with nothing queued is a test bug.
extern "C" uint32_t uart_reg_read(uint32_t off)
{
	if (off == 0x18)
		return pending.empty() ? 1u << 4 : 0;
	if (off == 0x00) {
		if (pending.empty())
			std::abort();
		uint32_t v = pending.front();
		pending.pop_front();
		return v;
	}
	return 0;
}

extern "C" void uart_reg_write(uint32_t off, uint32_t v)
{
	if (off == 0x00)
		sent.push_back((char)(v & 0xff));
	else
		control.push_back({ off, v });
}
