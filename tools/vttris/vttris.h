// vttris: the triangles of the kernel's last render, from the records gdb
// reads out of the target, rendered again by the host build of the
// renderer (the same sources, the same bits): each triangle's corners on
// the screen, why it was culled, the pixels it wrote; and the frame with
// the triangles drawn over it
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ossel_demo/ossel.h"

// the target's records as gdb reads them, byte for byte: the host's
// records have the same layout, but gpu_ctx's pointers are the target's
struct vttris_target {
	int32_t gpu_ready;
	int32_t cube_n;
	gpu_vertex cube[CUBE_SLOTS];
	gpu_context gpu_ctx;
	uint8_t gpu_color[FRAME_PIXELS * 3];
};

// a record by its symbol's name, where its bytes go in vttris_target
struct vttris_record {
	const char *name;
	size_t at, size;
};
extern const vttris_record VTTRIS_RECORDS[5];

// why ossel_project_tri sent a triangle nowhere (VTTRIS_SHOWN: it went on
// to the rasteriser); VTTRIS_CULL_WORDS names each
enum vttris_cull : int32_t { VTTRIS_SHOWN, VTTRIS_BACK_FACE, VTTRIS_BEHIND_CAMERA, VTTRIS_OFF_SCREEN };
extern const char *const VTTRIS_CULL_WORDS[4];

struct vttris_corner {
	bool in_front;   // false: on or behind the camera plane, x, y, depth unset
	float x, y, depth;
};

struct vttris_row {
	int32_t index;
	vttris_corner corner[3];
	vttris_cull cull;
	int32_t pixels;   // written by its own draw, the later ones' overwrites not taken off
};

struct vttris_table {
	std::vector<vttris_row> rows;
	int32_t drawn;           // the render's own count, of triangles that wrote a pixel
	int32_t frame_differs;   // pixels of the target's gpu_color unlike the render's
};

// the render of the target's mesh with its matrices, the table of it; the
// reason when the records hold no render (a missing one, a mesh of no triangles)
std::optional<std::string> vttris_render(const vttris_target &t, vttris_table *table);

// the table as the user reads it, and as JSON for the extension and tests
std::string vttris_text(const vttris_table &table);
std::string vttris_json(const vttris_table &table);

// the overlay's colour, cyan: no face of the cube and not the clear colour
// comes near it
inline constexpr uint8_t VTTRIS_INK[3] = { 0, 255, 255 };

// the frame as a PPM with the edges and index of each triangle drawn over
// it, those shown solid, the back faces dashed, the others left out
std::string vttris_overlay(const vttris_table &table, const uint8_t *frame);
