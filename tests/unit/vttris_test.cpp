// vttris: the table of a render from the target's records against the
// renderer's own projection and frames, its refusals, the program whole
// on record files, and the overlay's lines over a frame
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "ossel_fixture.h"
#include "tests/common/files.h"
#include "tests/common/run_program.h"
#include "tools/vttris/vttris.h"

namespace fs = std::filesystem;

static const gpu_vertex WHITE = { 0, 0, 0, 255, 255, 255 };

static gpu_vertex at(float x, float y, float z)
{
	gpu_vertex v = WHITE;
	v.x = x;
	v.y = y;
	v.z = z;
	return v;
}

// the camera looks from (0, 0.6, 3.2) at the origin: a triangle in the
// plane z = 0, counter-clockwise as the camera sees it
static const std::vector<gpu_vertex> FACING = { at(-0.5f, -0.5f, 0), at(0.5f, -0.5f, 0), at(0, 0.5f, 0) };

// the host's records as the target would hold them, read by gdb
static const vttris_target &target_of_host()
{
	static vttris_target t;
	t.gpu_ready = gpu_ready;
	t.cube_n = cube_n;
	memcpy(t.cube, cube, sizeof cube);
	t.gpu_ctx = gpu_ctx;
	memcpy(t.gpu_color, gpu_color, sizeof gpu_color);
	return t;
}

// the mesh rendered at angle 0, by the renderer's set-up's camera
static const vttris_target &target_of_mesh(const std::vector<gpu_vertex> &mesh)
{
	set_mesh(mesh);
	ossel_nesk_render(0.0f);
	return target_of_host();
}

// the pixels a mesh's render leaves unlike the clear colour: with one white
// triangle, those it wrote
static int32_t pixels_of_alone(const std::vector<gpu_vertex> &mesh)
{
	set_mesh(mesh);
	ossel_nesk_render(0.0f);
	int32_t n = 0;
	for (int32_t i = 0; i < FRAME_PIXELS; i++)
		n += !(pixel(i % FRAME_W, i / FRAME_W) == CLEAR);
	return n;
}

static void expect_corners_as_projected(const vttris_row &row, const screen_tri &s, const std::string &what)
{
	for (int32_t k = 0; k < 3; k++) {
		EXPECT_TRUE(row.corner[k].in_front) << what << " corner " << k;
		EXPECT_EQ(bits_of(row.corner[k].x), bits_of(s.X[k])) << what << " corner " << k;
		EXPECT_EQ(bits_of(row.corner[k].y), bits_of(s.Y[k])) << what << " corner " << k;
		EXPECT_EQ(bits_of(row.corner[k].depth), bits_of(s.D[k])) << what << " corner " << k;
	}
}

using VtTris = Ossel;

// each way ossel_project_tri refuses a triangle, told apart; the corners
// it projected as it projected them, those behind the camera as such
TEST_F(VtTris, TellsEachCullingAndTheCornersAsProjected)
{
	const struct {
		const char *what;
		std::vector<gpu_vertex> tri;
		vttris_cull cull;
		bool in_front[3];
	} cases[] = {
		{ "facing", FACING, VTTRIS_SHOWN, { true, true, true } },
		{ "turned away", { FACING[0], FACING[2], FACING[1] }, VTTRIS_BACK_FACE, { true, true, true } },
		{ "a corner behind the eye",
		  { at(-0.5f, -0.5f, 4.0f), FACING[1], FACING[2] },
		  VTTRIS_BEHIND_CAMERA,
		  { false, true, true } },
		{ "two corners behind the eye",
		  { FACING[0], at(0.5f, -0.5f, 5.0f), at(0, 0.5f, 4.0f) },
		  VTTRIS_BEHIND_CAMERA,
		  { true, false, false } },
		{ "far to the right",
		  { at(50, -0.5f, 0), at(51, -0.5f, 0), at(50.5f, 0.5f, 0) },
		  VTTRIS_OFF_SCREEN,
		  { true, true, true } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const vttris_target &t = target_of_mesh(c.tri);
		float x[3], y[3], d[3];
		for (int32_t k = 0; k < 3; k++)
			ASSERT_EQ(ossel_project(c.tri[k].x, c.tri[k].y, c.tri[k].z, &x[k], &y[k], &d[k]) != 0,
				  c.in_front[k]);
		vttris_table table;
		ASSERT_EQ(vttris_render(t, &table), std::nullopt);
		ASSERT_EQ(table.rows.size(), 1u);
		const vttris_row &r = table.rows[0];
		EXPECT_EQ(r.cull, c.cull) << VTTRIS_CULL_WORDS[r.cull];
		for (int32_t k = 0; k < 3; k++) {
			EXPECT_EQ(r.corner[k].in_front, c.in_front[k]) << k;
			if (c.in_front[k])
				EXPECT_TRUE(bits_of(r.corner[k].x) == bits_of(x[k]) &&
					    bits_of(r.corner[k].y) == bits_of(y[k]) &&
					    bits_of(r.corner[k].depth) == bits_of(d[k]))
					<< k;
		}
		EXPECT_EQ(r.pixels > 0, c.cull == VTTRIS_SHOWN) << r.pixels;
		EXPECT_EQ(table.drawn, c.cull == VTTRIS_SHOWN);
		EXPECT_EQ(table.frame_differs, 0);
	}
}

// every pixel a triangle's own draw wrote, though the colour stays the
// same or a later one draws over it; none where the depth test fails
TEST_F(VtTris, CountsThePixelsEachDrawWrote)
{
	// the same triangle moved a tenth of the way to the eye: on the same
	// rays, so on much the same pixels, and nearer on every one
	const float eye[3] = { 0.0f, 0.6f, 3.2f };
	std::vector<gpu_vertex> nearer;
	for (gpu_vertex v : FACING) {
		v.x += 0.1f * (eye[0] - v.x);
		v.y += 0.1f * (eye[1] - v.y);
		v.z += 0.1f * (eye[2] - v.z);
		nearer.push_back(v);
	}
	const int32_t far_alone = pixels_of_alone(FACING), near_alone = pixels_of_alone(nearer);
	ASSERT_GT(far_alone, 1000);

	auto counts = [](std::vector<gpu_vertex> a, const std::vector<gpu_vertex> &b) {
		a.insert(a.end(), b.begin(), b.end());
		vttris_table table;
		EXPECT_EQ(vttris_render(target_of_mesh(a), &table), std::nullopt);
		EXPECT_EQ(table.rows.size(), 2u);
		return std::pair{ table.rows[0].pixels, table.rows[1].pixels };
	};
	// the far one first: each writes all it covers, in the same white
	EXPECT_EQ(counts(FACING, nearer), std::pair(far_alone, near_alone));
	// the near one first: the far one fails the depth test almost everywhere
	auto [near_first, far_after] = counts(nearer, FACING);
	EXPECT_EQ(near_first, near_alone);
	EXPECT_LT(far_after, far_alone / 20);
	// the same triangle again: equal depths are not written
	EXPECT_EQ(counts(FACING, FACING), std::pair(far_alone, 0));
}

// the model, view and projection are the target's, whatever turned them;
// its pointers are never followed; a frame unlike the render is told
TEST_F(VtTris, RendersTheTargetsMatricesAndComparesItsFrame)
{
	ossel_nesk_render(shell_angle(30));
	vttris_target t = target_of_host();
	t.gpu_ctx.color = (uint8_t *)0x4011fcd0;   // the target's addresses, not the host's
	t.gpu_ctx.depth = (float *)0x400831d0;
	// the cube tipped about x, which no angle of gpu cube gives, seen from lower down
	float tipped[16];
	mat_fill(tipped, 1.0f);
	tipped[5] = tipped[10] = 0.8f;
	tipped[6] = 0.6f;
	tipped[9] = -0.6f;
	const struct {
		const char *what;
		const float *model;
		float eye_y;   // the view's translation along y
		bool frame_differs;
	} cases[] = {
		{ "gpu cube 30 as rendered", t.gpu_ctx.model, t.gpu_ctx.view[13], false },
		{ "tipped, the frame still gpu cube 30's", tipped, t.gpu_ctx.view[13], true },
		{ "gpu cube 30, the view moved", t.gpu_ctx.model, t.gpu_ctx.view[13] + 0.5f, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		vttris_target changed = t;
		memcpy(changed.gpu_ctx.model, c.model, sizeof tipped);
		changed.gpu_ctx.view[13] = c.eye_y;
		// the renderer's own projection of the mesh through the same matrices
		gpu_ctx = changed.gpu_ctx;
		gpu_ctx.color = gpu_color;
		gpu_ctx.depth = gpu_depth;
		gpu_ctx.mvp_dirty = 1;
		std::vector<screen_tri> projected(12);
		std::vector<bool> shown;
		for (int32_t i = 0; i < 12; i++)
			shown.push_back(ossel_project_tri(&cube[3 * i], &projected[i]));

		vttris_table table;
		ASSERT_EQ(vttris_render(changed, &table), std::nullopt);
		ASSERT_EQ(table.rows.size(), 12u);
		for (int32_t i = 0; i < 12; i++) {
			EXPECT_EQ(table.rows[i].index, i);
			EXPECT_EQ(table.rows[i].cull == VTTRIS_SHOWN, shown[i]) << i;
			expect_corners_as_projected(table.rows[i], projected[i], "triangle " + std::to_string(i));
		}
		EXPECT_EQ(table.frame_differs > 0, c.frame_differs) << table.frame_differs;
	}
}

TEST_F(VtTris, RefusesRecordsThatHoldNoRender)
{
	const vttris_target &cube_target = target_of_mesh({});
	const struct {
		int32_t ready, n;
		const char *says;
	} cases[] = {
		{ 0, 36, "no render yet: gpu_ready is 0" },
		{ 1, 0, "no triangles to list: cube_n is 0, not 3 to 36" },
		{ 1, 2, "no triangles to list: cube_n is 2," },
		{ 1, 37, "no triangles to list: cube_n is 37," },
	};
	for (const auto &c : cases) {
		vttris_target t = cube_target;
		t.gpu_ready = c.ready;
		t.cube_n = c.n;
		vttris_table table;
		std::optional<std::string> refused = vttris_render(t, &table);
		ASSERT_TRUE(refused.has_value()) << c.says;
		EXPECT_TRUE(refused->starts_with(c.says)) << *refused;
	}
}

// --- the program whole, on the files the extension writes ---

struct VtTrisProgram : Ossel {
	temp_dir tmp{ "vt-tris" };
	fs::path dir = tmp.path;

	// the host's records into files named as the program lists them
	void save_records(const std::map<std::string, std::string> &bytes)
	{
		program_run names = run_program(VTTRIS_EXE, { "--list-records" }, dir);
		ASSERT_EQ(names.status, 0) << names.err;
		std::istringstream in(names.out);
		std::set<std::string> listed;
		for (std::string name; in >> name;) {
			ASSERT_TRUE(bytes.count(name)) << name << " is not a record of the renderer";
			std::ofstream(dir / name, std::ios::binary) << bytes.at(name);
			listed.insert(name);
		}
		EXPECT_EQ(listed.size(), bytes.size()) << names.out;
	}
};

template <typename T>
static std::string bytes_of(const T &record)
{
	return std::string((const char *)&record, sizeof record);
}

static std::map<std::string, std::string> host_records()
{
	return { { "gpu_ready", bytes_of(gpu_ready) },
		 { "cube_n", bytes_of(cube_n) },
		 { "cube", bytes_of(cube) },
		 { "gpu_ctx", bytes_of(gpu_ctx) },
		 { "gpu_color", bytes_of(gpu_color) } };
}

TEST_F(VtTrisProgram, ListsTheRecordsItIsGiven)
{
	ossel_nesk_render(shell_angle(120));
	std::vector<screen_tri> projected(12);
	for (int32_t i = 0; i < 12; i++)
		ossel_project_tri(&cube[3 * i], &projected[i]);
	ASSERT_NO_FATAL_FAILURE(save_records(host_records()));

	program_run json = run_program(VTTRIS_EXE, { "--records", dir.string(), "--json" }, dir);
	ASSERT_EQ(json.status, 0) << json.err;
	nlohmann::json j = nlohmann::json::parse(json.out);
	ASSERT_EQ(j["triangles"].size(), 12u) << json.out;
	EXPECT_EQ(j["frame_differs"], 0);
	for (int32_t i = 0; i < 12; i++)
		for (int32_t k = 0; k < 3; k++) {
			const nlohmann::json &c = j["triangles"][i]["corners"][k];
			EXPECT_EQ(bits_of(c[0].get<float>()), bits_of(projected[i].X[k])) << i << " " << k;
			EXPECT_EQ(bits_of(c[1].get<float>()), bits_of(projected[i].Y[k])) << i << " " << k;
			EXPECT_EQ(bits_of(c[2].get<float>()), bits_of(projected[i].D[k])) << i << " " << k;
		}

	// the text: a row a triangle, the numbers rounded
	program_run text = run_program(VTTRIS_EXE, { "--records", dir.string() }, dir);
	ASSERT_EQ(text.status, 0) << text.err;
	for (int32_t i = 0; i < 12; i++) {
		const nlohmann::json &t = j["triangles"][i];
		std::string row = "\n *" + std::to_string(i);
		for (const nlohmann::json &c : t["corners"]) {
			char cell[64];
			snprintf(cell, sizeof cell, " +%.2f +%.2f +%.6f", c[0].get<float>(), c[1].get<float>(),
				 c[2].get<float>());
			row += cell;
		}
		row += " +" + (t["culled"].is_null() ? std::string("-") : t["culled"].get<std::string>()) + " +" +
		       std::to_string(t["pixels"].get<int>()) + "\n";
		EXPECT_TRUE(std::regex_search(text.out, std::regex(row))) << row << "\n" << text.out;
	}
	EXPECT_NE(text.out.find("12 triangles: "), std::string::npos) << text.out;
	EXPECT_EQ(text.out.find("differs"), std::string::npos) << text.out;
}

TEST_F(VtTrisProgram, RefusesRecordsItCannotRead)
{
	ossel_nesk_render(shell_angle(30));
	const std::map<std::string, std::string> good = host_records();
	const struct {
		std::string record, bytes, says;
	} cases[] = {
		{ "gpu_ctx", good.at("gpu_ctx").substr(8),
		  "vttris: gpu_ctx holds " + std::to_string(sizeof gpu_ctx - 8) +
			  " bytes in the image, the renderer's " + std::to_string(sizeof gpu_ctx) },
		{ "cube", good.at("cube") + std::string(4, '\0'),
		  "vttris: cube holds " + std::to_string(sizeof cube + 4) },
		{ "gpu_ready", std::string(4, '\0'), "vttris: no render yet" },
	};
	for (const auto &c : cases) {
		std::map<std::string, std::string> records = good;
		records[c.record] = c.bytes;
		ASSERT_NO_FATAL_FAILURE(save_records(records));
		program_run r = run_program(VTTRIS_EXE, { "--records", dir.string() }, dir);
		EXPECT_EQ(r.status, 1) << c.says;
		EXPECT_TRUE(r.err.starts_with(c.says)) << r.err;
		EXPECT_EQ(r.out, "");
	}
	fs::remove(dir / "cube_n");
	program_run missing = run_program(VTTRIS_EXE, { "--records", dir.string() }, dir);
	EXPECT_EQ(missing.status, 1);
	EXPECT_EQ(missing.err, "vttris: cannot read " + (dir / "cube_n").string() + "\n");
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
		     {}, { "--json" }, { "--records" }, { "--records", dir.string(), "--overlay" }, { "--colour" } }) {
		program_run r = run_program(VTTRIS_EXE, args, dir);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find("usage: vttris --records DIR"), std::string::npos) << r.err;
	}
}
