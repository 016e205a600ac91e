// a PL011 in memory for host builds of the kernel sources: records every
// register write and serves received bytes from a queue
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct fake_pl011_write {
	uint32_t offset;
	uint32_t value;
	bool operator==(const fake_pl011_write &) const = default;
};

void fake_pl011_reset();
void fake_pl011_feed(const std::string &bytes);
void fake_pl011_feed_word(uint32_t dr);                             // a raw UARTDR word, error flags and all
size_t fake_pl011_pending();                                        // words fed and not yet read
std::string fake_pl011_take_output();                               // bytes sent to UARTDR since the last take
const std::vector<fake_pl011_write> &fake_pl011_control_writes();   // writes to registers other than UARTDR
