// boots QEMU with the firmware stand-in in front of whatever the config loads,
// with every exception logged
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/qemu.h"
#include "host/qemu_int_log.h"
#include "loader_params.h"

// where the loader goes on the board: LOADER_OFFSET into its RAM
uint64_t loader_address(const std::string &board);

// c as given, plus the loader at loader_address started on core 0, a QMP
// socket and -d int; nullptr with the reason in *error when QEMU does not
// come up
std::unique_ptr<qemu_machine> loader_boot(qemu_config c, const loader_params &p, std::string *error);

// the -d int log so far; complete once QEMU has quit
std::string loader_int_log(const qemu_machine &m);

// "" when got has want's events in order, each with want's head and every
// field that want names at want's value (other fields are not compared);
// else the first difference
std::string qemu_int_mismatch(const std::vector<qemu_int_event> &got, const std::vector<qemu_int_event> &want);
