// a frame from the line as an image and as files: frame-NNNN.png (and
// .ppm) numbered on from the highest in the folder, or the file asked for;
// and the places frames and output go checked before any slow work
#pragma once
#include <string>

#include "host/ppm_stream.h"
#include "tools/vtcon/vtcon_image.h"

// a frame as 8-bit RGB, whatever its maximum sample value
vtcon_image vtcon_frame_image(const ppm_event &frame);

// frame-NNNN.EXT in dir, and the number after the highest one there
std::string vtcon_frame_path(const std::string &dir, int number, const char *ext);
int vtcon_next_frame_number(const std::string &dir);

// where a frame is saved: its PNG, and its PPM beside it
struct vtcon_frame_files {
	std::string png, ppm;
};

// the next number in dir, which is made if need be; or the PNG asked for
vtcon_frame_files vtcon_frame_files_next(const std::string &dir);
vtcon_frame_files vtcon_frame_files_at(const std::string &png);

// the frame saved as img, and with keep_ppm as it came; false with the
// reason
bool vtcon_frame_save(const vtcon_frame_files &at, const ppm_event &frame, const vtcon_image &img, bool keep_ppm,
		      std::string *error);

// before any slow work: frames can be written into dir (it need not exist
// yet, but the first folder of it that does must take new files), and
// a file can be written at path. false with the reason, as the system
// gives it, in *error; nothing is left behind
bool vtcon_frames_dir_check(const std::string &dir, std::string *error);
bool vtcon_output_check(const std::string &path, std::string *error);
