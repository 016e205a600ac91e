// boots QEMU with the test loader in front of whatever the config loads,
// with every exception logged
#pragma once
#include <memory>
#include <string>

#include "host/qemu.h"
#include "loader_params.h"

// where the loader goes on the board: LOADER_OFFSET into its RAM
uint64_t loader_address(const std::string &board);

// c as given, plus the loader at loader_address started on core 0, a QMP
// socket and -d int; nullptr with the reason in *error when QEMU does not
// come up
std::unique_ptr<qemu_machine> loader_boot(qemu_config c, const loader_params &p, std::string *error);

// the -d int log so far; complete once QEMU has quit
std::string loader_int_log(const qemu_machine &m);
