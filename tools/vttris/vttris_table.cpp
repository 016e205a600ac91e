// the render again on the host, a triangle at a time: its corners and
// culling as ossel_project_tri leaves them, and the pixels its draw wrote
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/vttris/vttris.h"

const vttris_record VTTRIS_RECORDS[5] = {
	{ "gpu_ready", offsetof(vttris_target, gpu_ready), sizeof(vttris_target::gpu_ready) },
	{ "cube_n", offsetof(vttris_target, cube_n), sizeof(vttris_target::cube_n) },
	{ "cube", offsetof(vttris_target, cube), sizeof(vttris_target::cube) },
	{ "gpu_ctx", offsetof(vttris_target, gpu_ctx), sizeof(vttris_target::gpu_ctx) },
	{ "gpu_color", offsetof(vttris_target, gpu_color), sizeof(vttris_target::gpu_color) },
};

const char *const VTTRIS_CULL_WORDS[4] = { "-", "back face", "behind camera", "off screen" };

// what the draw below needs, which ossel_render_frame calls with a vertex alone
static struct {
	const float *model;   // the target's, put in place before the first triangle
	vttris_table *table;
	bool counts_disagree;
} render;

// the corners as ossel_project_tri fills them, and why it refused: those
// on or behind the camera plane it leaves unset, which only ossel_project
// tells, a corner at a time; with all in front, it got as far as the area
static vttris_row project_row(const gpu_vertex *v)
{
	vttris_row row = {};
	row.index = (int32_t)(v - cube) / 3;
	screen_tri s;
	bool shown = ossel_project_tri(v, &s);
	bool all_in_front = true;
	for (int32_t k = 0; k < 3; k++) {
		float x, y, d;
		bool in_front = ossel_project(v[k].x, v[k].y, v[k].z, &x, &y, &d) != 0;
		if (in_front)
			row.corner[k] = { true, s.X[k], s.Y[k], s.D[k] };
		all_in_front &= in_front;
	}
	if (shown)
		row.cull = VTTRIS_SHOWN;
	else if (!all_in_front)
		row.cull = VTTRIS_BEHIND_CAMERA;
	else
		row.cull = s.L <= 0.0f ? VTTRIS_BACK_FACE : VTTRIS_OFF_SCREEN;
	return row;
}

// one triangle drawn, its pixels counted by the depths it changed: the
// depth test is strict, so every pixel written gets a depth unlike its
// own. the draw's own answer (a pixel or none) must agree with the count
static int32_t draw_counted(const gpu_vertex *v)
{
	gpu_context *g = &gpu_ctx;
	if (render.model) {
		memcpy(g->model, render.model, sizeof g->model);
		g->mvp_dirty = 1;
		render.model = nullptr;
	}
	vttris_row row = project_row(v);
	static uint32_t before[FRAME_PIXELS];
	memcpy(before, gpu_depth, sizeof before);
	int32_t wrote = ossel_draw_tri(v);
	for (int32_t i = 0; i < FRAME_PIXELS; i++)
		row.pixels += __builtin_bit_cast(uint32_t, gpu_depth[i]) != before[i];
	render.counts_disagree |= (row.pixels > 0) != (wrote != 0);
	render.table->rows.push_back(row);
	return wrote;
}

std::optional<std::string> vttris_render(const vttris_target &t, vttris_table *table)
{
	if (t.gpu_ready == 0)
		return std::string("no render yet: gpu_ready is 0 (gpu cube renders one)");
	if (t.cube_n < 3 || t.cube_n > CUBE_SLOTS)
		return "no triangles to list: cube_n is " + std::to_string(t.cube_n) + ", not 3 to " +
		       std::to_string(CUBE_SLOTS);
	// the renderer's set-up keeps a mesh that is there; the camera is the target's
	cube_n = t.cube_n;
	memcpy(cube, t.cube, sizeof cube);
	ossel_nesk_init();
	memcpy(gpu_ctx.view, t.gpu_ctx.view, sizeof gpu_ctx.view);
	memcpy(gpu_ctx.proj, t.gpu_ctx.proj, sizeof gpu_ctx.proj);
	// the target keeps no angle, only the model it made of it: the render
	// turns the model by any angle, clears, and the draw puts the target's back
	*table = {};
	render = { t.gpu_ctx.model, table, false };
	table->drawn = ossel_render_frame(0.0f, draw_counted);
	if (render.counts_disagree)
		return std::string(
			"the rasteriser wrote pixels that changed no depth: its depth test is no longer "
			"strict, and the pixels cannot be counted");
	for (int32_t i = 0; i < FRAME_PIXELS; i++)
		table->frame_differs += memcmp(gpu_color + 3 * i, t.gpu_color + 3 * i, 3) != 0;
	return std::nullopt;
}

// --- the table's two forms ---

static std::string corner_text(const vttris_corner &c)
{
	char cell[40];
	if (c.in_front)
		snprintf(cell, sizeof cell, "  %8.2f %8.2f %8.6f", c.x, c.y, c.depth);
	else
		snprintf(cell, sizeof cell, "  %8s %8s %8s", "behind", "-", "-");
	return cell;
}

std::string vttris_text(const vttris_table &table)
{
	std::string out =
		"tri        x0       y0       d0        x1       y1       d1        x2       y2       d2  "
		"culled          pixels\n";
	int32_t culled = 0;
	for (const vttris_row &r : table.rows) {
		char cell[48];
		snprintf(cell, sizeof cell, "%3d", r.index);
		out += cell;
		for (const vttris_corner &c : r.corner)
			out += corner_text(c);
		snprintf(cell, sizeof cell, "  %-13s %7d\n", VTTRIS_CULL_WORDS[r.cull], r.pixels);
		out += cell;
		culled += r.cull != VTTRIS_SHOWN;
	}
	out += std::to_string(table.rows.size()) + " triangles: " + std::to_string(culled) + " culled, " +
	       std::to_string(table.drawn) + " wrote pixels\n";
	if (table.frame_differs)
		out += "gpu_color differs from this render in " + std::to_string(table.frame_differs) +
		       " pixels (a render under way, none yet, or the records changed since): the table is of a whole "
		       "render of the records as they stand\n";
	return out;
}

std::string vttris_json(const vttris_table &table)
{
	nlohmann::json rows = nlohmann::json::array();
	for (const vttris_row &r : table.rows) {
		nlohmann::json corners = nlohmann::json::array();
		for (const vttris_corner &c : r.corner)
			corners.push_back(c.in_front ? nlohmann::json{ c.x, c.y, c.depth } : nlohmann::json());
		rows.push_back({ { "index", r.index },
				 { "corners", corners },
				 { "culled", r.cull == VTTRIS_SHOWN ? nlohmann::json() : VTTRIS_CULL_WORDS[r.cull] },
				 { "pixels", r.pixels } });
	}
	return nlohmann::json{
		{ "triangles", rows }, { "drawn", table.drawn }, { "frame_differs", table.frame_differs }
	}.dump() +
	       "\n";
}
