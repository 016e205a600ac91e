// what comes from the kernel, made fit for a terminal: text as it is,
// each streamed frame saved (or collected) with one note line and a
// preview in its place; and the client's own keys in what the user types
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/ppm_stream.h"
#include "tools/vtcon/vtcon_image.h"
#include "tools/vtcon/vtcon_preview.h"
#include "tools/vtcon/vtcon_progress.h"

static const char VTCON_PROMPT[] = "vantrope> ";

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

	ppm_stream parser;
	std::string tail;   // the last text bytes, to spot the prompt
	int frames = 0;     // saved or collected
	int failed = 0;     // incomplete or not saved

	// the frame coming in, on a terminal the mode chooses (vtcon_pump)
	vtcon_progress progress;
};

// one chunk of console output in; what to show for it out
std::string vtcon_console_feed(vtcon_console &c, std::string_view bytes);

// the line closed, or went silent inside a frame: a frame in progress is
// reported as incomplete
std::string vtcon_console_end(vtcon_console &c);

// a PPM image from elsewhere than the line (a file, the screen), shown as
// a frame from the line would be; what to show for it
std::string vtcon_console_image(vtcon_console &c, std::string_view ppm);

// the text so far ends with the prompt
bool vtcon_console_at_prompt(const vtcon_console &c);

// a frame as 8-bit RGB, whatever its maximum sample value
vtcon_image vtcon_frame_image(const ppm_event &frame);

// frame-NNNN.EXT in dir, and the number after the highest one there
std::string vtcon_frame_path(const std::string &dir, int number, const char *ext);
int vtcon_next_frame_number(const std::string &dir);

// before any slow work: frames can be written into dir (it need not exist
// yet, but the first folder of it that does must take new files), and
// a file can be written at path. false with the reason, as the system
// gives it, in *error; nothing is left behind
bool vtcon_frames_dir_check(const std::string &dir, std::string *error);
bool vtcon_output_check(const std::string &path, std::string *error);

// keys: Ctrl-A x quits, Ctrl-A h asks for help, Ctrl-A Ctrl-A is a
// Ctrl-A for the line; everything else goes to the line as typed
// Ctrl-A and any other key is answered with a hint (VTCON_KEY_UNKNOWN)
enum vtcon_key_action { VTCON_KEY_NONE, VTCON_KEY_QUIT, VTCON_KEY_HELP, VTCON_KEY_UNKNOWN };

struct vtcon_keys {
	bool escaped = false;
};

// one typed byte; bytes for the line are appended to *to_line
vtcon_key_action vtcon_keys_feed(vtcon_keys &k, char c, std::string *to_line);

extern const char VTCON_KEYS_HELP[];
