// QEMU's exception log (-d int) watched as QEMU writes it, for the first
// fault the kernel takes: the log goes to a FIFO in the machine's
// directory that a thread drains for the machine's whole life, so that
// QEMU never waits on it and nothing of it reaches the disk, however long
// a core that faulted goes on taking exceptions
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/fault.h"
#include "host/qemu.h"

// the FIFO QEMU logs to, in the machine's directory
inline constexpr const char QEMU_FAULT_LOG[] = "int.fifo";

struct qemu_fault_watch {
	int log = -1;    // the FIFO, both ends ours
	int came = -1;   // eventfd: readable once the first fault has come
	int stop = -1;   // eventfd: the thread's word to end
	std::atomic<size_t> drained{ 0 };
	std::mutex lock;
	std::optional<fault_exception> first;   // under lock
	std::thread thread;

	qemu_fault_watch() = default;
	qemu_fault_watch(const qemu_fault_watch &) = delete;
	qemu_fault_watch &operator=(const qemu_fault_watch &) = delete;
	~qemu_fault_watch();   // ends the thread, closes the FIFO
};

// made at path and opened at both ends, before QEMU starts: QEMU's open
// then does not wait for a reader, and the reader never sees the end of
// the file; the thread drains it until the watch is destroyed. nullptr
// with the reason
std::unique_ptr<qemu_fault_watch> qemu_fault_watch_open(const std::string &path, std::string *error);

// readable once the machine's first fault has come (a poll loop watches
// it); -1 for a machine not watched
int qemu_fault_fd(const qemu_machine &m);

// the machine's first fault, nullopt while none has come (or it is not
// watched); never blocks
std::optional<fault_exception> qemu_fault(const qemu_machine &m);

// the bytes of the log drained so far
size_t qemu_fault_log_bytes(const qemu_machine &m);
