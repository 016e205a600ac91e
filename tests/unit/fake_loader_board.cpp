#include "fake_loader_board.h"

#include "loader/line.h"
#include "loader/protocol.h"

static std::string said;
static std::vector<fake_loader_store> stores;
static uint64_t now_ms;

void fake_loader_reset()
{
	said.clear();
	stores.clear();
	now_ms = 0;
}

const std::string &fake_loader_said()
{
	return said;
}

const std::vector<fake_loader_store> &fake_loader_stores()
{
	return stores;
}

extern "C" void loader_line_put(uint8_t c)
{
	said += (char)c;
}

extern "C" uint64_t loader_counter(void)
{
	return now_ms++;
}

extern "C" uint64_t loader_counter_hz(void)
{
	return 1000;
}

extern "C" void loader_store(uint64_t at, uint8_t byte)
{
	stores.push_back({ at, byte });
}
