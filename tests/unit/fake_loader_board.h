// the serial loader's board for host builds of its protocol (LOADER_HOOKS,
// beside the in-memory PL011): what it says on the line, a counter that
// moves a millisecond at each look, and a RAM that keeps each store in
// order
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct fake_loader_store {
	uint64_t at;
	uint8_t byte;
};

void fake_loader_reset();
const std::string &fake_loader_said();
const std::vector<fake_loader_store> &fake_loader_stores();
