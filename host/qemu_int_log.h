// QEMU's -d int log, the exceptions the cores take: read whole, or as a
// stream a piece at a time
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

// one entry of the log: its opening line ("Taking exception 4 [Data
// Abort] on CPU 0", "Exception return from AArch64 EL2 to ...") and the
// "..." lines after it by their first word: "...with FAR 0x40200101" is
// FAR "0x40200101", "...to EL1 PC 0x..." is to "EL1 PC 0x...". QEMU
// releases add lines (10.0 a "...with SPSR"), so readers name the fields
// they use rather than compare the log's text
struct qemu_int_event {
	std::string head;
	std::map<std::string, std::string> fields;
};

std::vector<qemu_int_event> qemu_int_events(const std::string &log);

// the log as it comes: whole lines are taken, an event is handed out
// once its last line ("...to ...", "...handled as ...") or the next
// event's first has come
struct qemu_int_stream {
	std::string partial;                // a line not yet ended
	std::vector<qemu_int_event> open;   // the event still taking lines, if any
};

// the events the bytes complete, in order
std::vector<qemu_int_event> qemu_int_stream_feed(qemu_int_stream &s, std::string_view bytes);
