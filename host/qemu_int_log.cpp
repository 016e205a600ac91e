#include "host/qemu_int_log.h"

#include <sstream>

// a "..." line into the event's fields
static void add_field(qemu_int_event &e, const std::string &line)
{
	std::string rest = line.substr(3);
	if (rest.starts_with("with "))
		rest.erase(0, 5);
	size_t space = rest.find(' ');
	e.fields[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
}

// the line's event or its field; an event the line ends or that a new
// event's first line closes goes to *done
static void take_line(std::vector<qemu_int_event> &open, const std::string &line, std::vector<qemu_int_event> *done)
{
	if (!line.starts_with("...") || open.empty()) {
		if (!open.empty())
			done->push_back(std::move(open.back()));
		open.assign(1, { line, {} });
		return;
	}
	add_field(open.back(), line);
	if (line.starts_with("...to ") || line.starts_with("...handled "))
		done->push_back(std::move(open.back())), open.clear();
}

std::vector<qemu_int_event> qemu_int_events(const std::string &log)
{
	std::vector<qemu_int_event> events, open;
	std::istringstream in(log);
	for (std::string line; std::getline(in, line);)
		take_line(open, line, &events);
	events.insert(events.end(), open.begin(), open.end());
	return events;
}

std::vector<qemu_int_event> qemu_int_stream_feed(qemu_int_stream &s, std::string_view bytes)
{
	std::vector<qemu_int_event> done;
	s.partial.append(bytes);
	size_t from = 0;
	for (size_t nl; (nl = s.partial.find('\n', from)) != std::string::npos; from = nl + 1)
		take_line(s.open, s.partial.substr(from, nl - from), &done);
	s.partial.erase(0, from);
	return done;
}
