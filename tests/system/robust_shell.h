// the replies the real kernel owes, from its own shell and renderer sources
// built for the host against the in-memory PL011, and an exchange with the
// real kernel that compares what comes back byte for byte. the host build
// keeps its state for the life of the process, like the kernel's .bss: one
// model per booted machine, one machine per process.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/qemu.h"
#include "robust_boot.h"

extern const std::string SHELL_PROMPT;
extern const std::string SHELL_HELP;   // the reply to "help\r", echo and prompt included

// the banner and the first prompt; registers the crew and empties the line
std::string shell_model_start();

// boots the image under the hostile loader and reads up to the first
// prompt, which must be exactly the model's banner; nullptr with the
// reason otherwise. l is loaded from the image on the way
std::unique_ptr<qemu_machine> hostile_boot_to_prompt(hostile_layout &l, const hostile_entry &k,
						     const std::string &elf_path, std::string *error);

// what the shell sends for these bytes
std::string shell_model_feed(std::string_view in);

struct shell_exchange_result {
	std::string got;        // everything read, also on failure
	std::string want;       // the model's replies, in a row
	std::string mismatch;   // "" when they agree, else what differs first
};

// sends the inputs as one stream, reading while it is sent so that neither
// side waits for the other; reads as many bytes as the model answers (a
// stalled line fails after a few seconds without progress) and compares
// reply by reply. a frame's raster may lie one step below the host's in
// single bytes (rounding in the renderer); everything else must match
// exactly, and nothing may follow
shell_exchange_result shell_exchange(qemu_machine &m, const std::vector<std::string> &inputs);

// prompts at the start of a line, after a clear or after a frame: the
// prompts the shell sent, never one typed and echoed
size_t shell_count_prompts(std::string_view out);

// a size or seed from the environment, else fallback
uint64_t robust_env(const char *name, uint64_t fallback);

// the seed of a run: the variable's value when set, else a fresh one;
// printed either way, with how to replay the run
uint64_t robust_seed(const char *name);

// bytes shown with control and high bytes escaped, cut to about max
std::string robust_escape(std::string_view s, size_t max = 120);
