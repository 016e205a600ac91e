// what comes from the kernel, made fit for a terminal: text as it is,
// each streamed frame saved (or collected) with one note line and a
// preview in its place
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fault_line.h"
#include "host/ppm_stream.h"
#include "tools/vtcon/vtcon_image.h"
#include "tools/vtcon/vtcon_preview.h"
#include "tools/vtcon/vtcon_progress.h"

struct vtcon_console {
	std::string frames_dir = "frames";
	bool keep_ppm = false;
	vtcon_terminal terminal = { VTCON_PREVIEW_NONE };   // where each frame is previewed
	int term_fd = -1;                                   // whose size the preview fits; -1: 80 columns
	std::vector<vtcon_image> *collect = nullptr;        // frames go here instead of to files
	std::string frame_file;                             // the next frame's PNG, instead of the next number
	// a line that was already there may be inside a frame whose start went
	// by: until the prompt that answers vtcon's first line end nothing is
	// shown unless it is all text
	bool await_prompt = false;
	std::string held;          // what came before it, while all text
	size_t skipped = 0;        // bytes before it
	size_t since_prompt = 0;   // bytes since the last prompt
	bool binary = false;       // some of them were not text

	// the console's own, reached through the functions below
	ppm_stream parser;
	std::string tail;   // the last text bytes, to spot the prompt
	std::string line;   // the text since the last line feed: the prompt and the echo

	// the first fault line the kernel sent (console/fault_line.h), found
	// in every byte, a frame's too: a fault may break one off
	fault_line_scanner fault_scanner;
	std::optional<fault_line> fault;

	int frames = 0;   // saved or collected
	int failed = 0;   // incomplete or not saved

	// the frame coming in, on a terminal the mode chooses (vtcon_pump)
	vtcon_progress progress;
};

// one chunk of console output in; what to show for it out
std::string vtcon_console_feed(vtcon_console &c, std::string_view bytes);

// the line closed, or went silent inside a frame: a frame in progress is
// reported as incomplete
std::string vtcon_console_end(vtcon_console &c);

// the line is back after going away: as on attaching, nothing but text is
// shown until the prompt that answers vtcon's line end
void vtcon_console_line_back(vtcon_console &c);

// a PPM image from elsewhere than the line (a file, the screen), shown as
// a frame from the line would be, what to show for it in *shown; false
// when ppm begins with no image
bool vtcon_console_image(vtcon_console &c, std::string_view ppm, std::string *shown);

// the kernel's last line as it stands, drawn again after vtcon's own text
// (Ctrl-A h) or a stop, so that what is typed lands after the prompt;
// nothing is sent to the kernel
std::string vtcon_console_redraw(const vtcon_console &c);

// the text so far ends with the prompt
bool vtcon_console_at_prompt(const vtcon_console &c);

// a line has gone to the kernel: the prompt is awaited again
void vtcon_console_line_sent(vtcon_console &c);

// text has come since the line was sent: the kernel has answered its
// first byte
bool vtcon_console_answered(const vtcon_console &c);

// a frame's raster is coming in, got of want bytes so far
bool vtcon_console_in_frame(const vtcon_console &c, size_t *got = nullptr, size_t *want = nullptr);
