// what target_instructions counts and checks, apart so that its test
// reads the same: the renderer's code in a kernel image, and a frame's
// counts on the target held against the host's
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// code addresses, each range [first, end)
struct code_ranges {
	std::vector<std::pair<uint64_t, uint64_t>> ranges;
	bool holds(uint64_t pc) const;
};

// the renderer's code in an image: the code of the compile units of its
// sources (its steps', and the full scan's that the reference image links
// in their place), wherever the link put it; false with the reason for an
// image that has none
bool renderer_code(const std::string &elf, code_ranges *r, std::string *error);

// one frame's instructions by each renderer
struct frame_counts {
	uint64_t spans = 0, full_scan = 0;
};

// the host's counts as tests/bench/instructions_per_frame prints them;
// false for a text that lacks one
bool frame_counts_parse(const std::string &text, frame_counts *c);

// "" when the target's counts and the host's agree on which renderer costs
// more; else the contradiction, which a count that missed part of one
// renderer's code makes (the same sources run on both)
std::string frame_counts_disagree(const frame_counts &host, const frame_counts &target);
