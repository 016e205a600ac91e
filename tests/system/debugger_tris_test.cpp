// vt-tris under make debug: the table after gpu cube at three angles,
// against the host build of the renderer at the same angles and the
// kernel's own count, the overlay over the frame vt-frame saves, a stop
// inside a render, and the refusals
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "debug_session.h"
#include "ossel_demo/ossel.h"
#include "tests/unit/ossel_fixture.h"
#include "tools/vttris/vttris.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;

struct DebuggerTris : testing::Test {
	temp_dir tmp{ "vt-debugger-tris" };
	fs::path dir = tmp.path;
};

// a triangle as the host build of the renderer has it at an angle
struct host_tri {
	bool shown;
	screen_tri s;
	int32_t pixels;
	int32_t corner[3];   // which vertices of the cube's eight its corners are
};

// the frames drawn a triangle more each time: what one more changes of the
// depths is what its draw wrote
static std::vector<host_tri> host_render(int32_t degrees, std::vector<uint8_t> *frame)
{
	std::vector<host_tri> tris(12);
	std::vector<uint32_t> before;
	for (int32_t t = 0; t <= 12; t++) {
		render_first(shell_angle(degrees), t);
		std::vector<uint32_t> depths(FRAME_PIXELS);
		memcpy(depths.data(), gpu_depth, sizeof gpu_depth);
		for (int32_t i = 0; t > 0 && i < FRAME_PIXELS; i++)
			tris[t - 1].pixels += depths[i] != before[i];
		before = depths;
	}
	frame->assign(gpu_color, gpu_color + sizeof gpu_color);
	std::vector<std::array<float, 3>> vertices;
	for (int32_t i = 0; i < 12; i++) {
		tris[i].shown = ossel_project_tri(&cube[3 * i], &tris[i].s);
		for (int32_t k = 0; k < 3; k++) {
			const gpu_vertex &v = cube[3 * i + k];
			std::array<float, 3> p = { v.x, v.y, v.z };
			auto at = std::find(vertices.begin(), vertices.end(), p);
			tris[i].corner[k] = (int32_t)(at - vertices.begin());
			if (at == vertices.end())
				vertices.push_back(p);
		}
	}
	return tris;
}

// the rows of vt-tris's table in text, by their index
struct printed_tri {
	double corner[3][3];
	std::string culled;
	int32_t pixels;
};

static std::map<int32_t, printed_tri> printed_table(const std::string &text)
{
	std::map<int32_t, printed_tri> rows;
	std::regex row("\n *([0-9]+)((?: +[-0-9.]+){9}) +(-|back face|behind camera|off screen) +([0-9]+)(?=\n)");
	for (auto m = std::sregex_iterator(text.begin(), text.end(), row); m != std::sregex_iterator(); ++m) {
		printed_tri r;
		std::istringstream numbers((*m)[2].str());
		for (auto &c : r.corner)
			for (double &v : c)
				numbers >> v;
		r.culled = (*m)[3];
		r.pixels = std::stoi((*m)[4]);
		rows[std::stoi((*m)[1])] = r;
	}
	return rows;
}

// the table against the host's: corners to the digits printed, the pixels exactly
static void expect_table(const std::string &text, const std::vector<host_tri> &host)
{
	std::map<int32_t, printed_tri> rows = printed_table(text);
	ASSERT_EQ(rows.size(), 12u) << text;
	for (int32_t i = 0; i < 12; i++) {
		const printed_tri &r = rows[i];
		const screen_tri &s = host[i].s;
		for (int32_t k = 0; k < 3; k++) {
			EXPECT_NEAR(r.corner[k][0], s.X[k], 0.0051) << "triangle " << i << " corner " << k;
			EXPECT_NEAR(r.corner[k][1], s.Y[k], 0.0051) << "triangle " << i << " corner " << k;
			EXPECT_NEAR(r.corner[k][2], s.D[k], 0.00000051) << "triangle " << i << " corner " << k;
		}
		// all of the cube lies in front of the camera and on the screen
		EXPECT_EQ(r.culled, host[i].shown ? "-" : "back face") << "triangle " << i;
		EXPECT_EQ(r.pixels, host[i].pixels) << "triangle " << i;
	}
}

// the overlay from its PNG beside the frame from vt-frame's: ink along
// every edge of the shown, dashes along the back faces' own edges, and
// nothing else changed
static void expect_overlay(const fs::path &overlay_png, const fs::path &frame_png, const std::vector<host_tri> &host)
{
	vtcon_image overlay, frame;
	ASSERT_TRUE(vtcon_test_read_png(overlay_png.string(), &overlay)) << overlay_png;
	ASSERT_TRUE(vtcon_test_read_png(frame_png.string(), &frame)) << frame_png;
	ASSERT_EQ(overlay.rgb.size(), frame.rgb.size());
	auto ink_at = [](const vtcon_image &img, int32_t x, int32_t y) {
		return x >= 0 && x < FRAME_W && y >= 0 && y < FRAME_H &&
		       memcmp(img.rgb.data() + 3 * (y * FRAME_W + x), VTTRIS_INK, 3) == 0;
	};
	auto ink_near = [&](float x, float y) {
		for (int32_t dy = -1; dy <= 1; dy++)
			for (int32_t dx = -1; dx <= 1; dx++)
				if (ink_at(overlay, (int32_t)std::floor(x) + dx, (int32_t)std::floor(y) + dy))
					return true;
		return false;
	};
	// the edges the shown triangles have, by their vertices of the cube
	std::set<std::pair<int32_t, int32_t>> shown_edges;
	for (const host_tri &t : host)
		for (int32_t k = 0; t.shown && k < 3; k++)
			shown_edges.insert(std::minmax(t.corner[k], t.corner[(k + 1) % 3]));
	const int32_t samples = 80;
	for (int32_t i = 0; i < 12; i++) {
		const screen_tri &s = host[i].s;
		for (int32_t k = 0; k < 3; k++) {
			int32_t l = (k + 1) % 3;
			if (!host[i].shown && shown_edges.count(std::minmax(host[i].corner[k], host[i].corner[l])))
				continue;   // also a shown triangle's edge, drawn solid
			int32_t inked = 0;
			for (int32_t n = 0; n < samples; n++) {
				float t = 0.05f + 0.9f * (float)n / (samples - 1);
				inked += ink_near(s.X[k] + (s.X[l] - s.X[k]) * t, s.Y[k] + (s.Y[l] - s.Y[k]) * t);
			}
			std::string what = "triangle " + std::to_string(i) + " edge " + std::to_string(k);
			if (host[i].shown)
				EXPECT_EQ(inked, samples) << what;
			else {
				EXPECT_GT(inked, samples / 4) << what << ": no dashes";
				EXPECT_LT(inked, samples * 7 / 8) << what << ": no gaps";
			}
		}
	}
	// elsewhere than the edges and the indices at the centres, the frame
	int32_t inked = 0;
	for (int32_t y = 0; y < FRAME_H; y++)
		for (int32_t x = 0; x < FRAME_W; x++) {
			ASSERT_FALSE(ink_at(frame, x, y))
				<< "the frame itself has the overlay's colour at " << x << ", " << y;
			size_t at = 3 * (y * FRAME_W + x);
			if (!ink_at(overlay, x, y)) {
				ASSERT_EQ(memcmp(overlay.rgb.data() + at, frame.rgb.data() + at, 3), 0) << x << ", " << y;
				continue;
			}
			inked++;
			bool explained = false;
			for (const host_tri &t : host) {
				const screen_tri &s = t.s;
				float cx = (s.X[0] + s.X[1] + s.X[2]) / 3, cy = (s.Y[0] + s.Y[1] + s.Y[2]) / 3;
				explained |= std::fabs(x + 0.5f - cx) < 12 && std::fabs(y + 0.5f - cy) < 8;
				for (int32_t k = 0; k < 3; k++) {
					int32_t l = (k + 1) % 3;
					float dx = s.X[l] - s.X[k], dy = s.Y[l] - s.Y[k];
					float u = std::clamp(((x + 0.5f - s.X[k]) * dx + (y + 0.5f - s.Y[k]) * dy) /
								     (dx * dx + dy * dy),
							     0.0f, 1.0f);
					explained |= std::hypot(x + 0.5f - (s.X[k] + dx * u),
								y + 0.5f - (s.Y[k] + dy * u)) < 1.5f;
				}
			}
			ASSERT_TRUE(explained) << "ink at " << x << ", " << y;
		}
	EXPECT_GT(inked, 1000);
}

// the part of gdb's output after the line "==NAME", up to the next such line
static std::string section(const std::string &said, const std::string &name)
{
	size_t at = said.find("==" + name + "\n");
	if (at == std::string::npos)
		return "";
	size_t end = said.find("\n==", at + 1);
	return said.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(DebuggerTris, ListsAndDrawsTheTrianglesAsTheHostRendersThemAtThreeAngles)
{
	const int32_t angles[] = { 30, 120, 250 };
	const int32_t midway = 45;   // stopped inside its render, five triangles drawn
	std::string cmds = "break display_present\n";
	for (int32_t a : angles) {
		std::string n = std::to_string(a);
		cmds += "continue\necho ==angle " + n + "\\n\nvt-tris\nvt-tris " +
			(dir / ("tris-" + n + ".png")).string() + "\nvt-frame " +
			(dir / ("frame-" + n + ".png")).string() + "\n";
	}
	cmds += "delete\npython gdb.Breakpoint(\"ossel_draw_tri\").ignore_count = 5\ncontinue\necho ==midway\\n\n"
		"vt-tris\necho ==end\\n\n";
	std::ofstream(dir / "cmds.gdb") << cmds;
	debug_session d;
	std::string sock = start_batch(d, dir, { "virt", "" }, "kernel.elf");
	ASSERT_FALSE(sock.empty()) << d.said();
	serial_session line;
	std::string error;
	ASSERT_TRUE(serial_connect_unix(line, sock, 5000, &error)) << error;

	// gdb lists and draws at the stop before the screen, and the shell then tells its count
	std::map<int32_t, std::string> rendered;
	for (int32_t a : angles) {
		test_step("gpu cube " + std::to_string(a) + " under gdb");
		ASSERT_TRUE(serial_send(line, "gpu cube " + std::to_string(a) + "\r"));
		ASSERT_TRUE(serial_read_until_quiet(line, "gpu: rendered ", STEP_MS, ANSWER_MAX).ok()) << d.said();
		serial_read count = serial_read_until_quiet(line, PROMPT, STEP_MS, ANSWER_MAX);
		ASSERT_TRUE(count.ok()) << d.said();
		rendered[a] = count.bytes.substr(0, count.bytes.find('/'));
	}
	ASSERT_TRUE(serial_send(line, "gpu cube " + std::to_string(midway) + "\r"));
	ASSERT_TRUE(d.ended(std::chrono::milliseconds(STEP_MS))) << d.said();
	EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.status << "\n" << d.said();
	std::string said = d.said();

	std::set<std::vector<bool>> culled_sets;
	for (int32_t a : angles) {
		SCOPED_TRACE("gpu cube " + std::to_string(a));
		std::vector<uint8_t> host_frame;
		std::vector<host_tri> host = host_render(a, &host_frame);
		std::string text = section(said, "angle " + std::to_string(a));
		ASSERT_NO_FATAL_FAILURE(expect_table(text, host));
		std::vector<bool> shown;
		for (const host_tri &t : host)
			shown.push_back(t.shown);
		culled_sets.insert(shown);
		EXPECT_NE(text.find(" culled, " + rendered[a] + " wrote pixels\n"), std::string::npos)
			<< text << "\nthe shell rendered " << rendered[a];
		EXPECT_EQ(text.find("differs"), std::string::npos) << text;
		fs::path frame_png = dir / ("frame-" + std::to_string(a) + ".png");
		vtcon_image frame;
		ASSERT_TRUE(vtcon_test_read_png(frame_png.string(), &frame));
		EXPECT_TRUE(frame.rgb == host_frame) << "the target's frame is not the host's";
		expect_overlay(dir / ("tris-" + std::to_string(a) + ".png"), frame_png, host);
	}
	EXPECT_EQ(culled_sets.size(), std::size(angles)) << "two angles cull the same triangles";

	// inside a render: the table is the whole render's, and says the frame is not
	std::vector<uint8_t> host_frame;
	std::string text = section(said, "midway");
	ASSERT_NO_FATAL_FAILURE(expect_table(text, host_render(midway, &host_frame)));
	EXPECT_TRUE(std::regex_search(text, std::regex("\ngpu_color differs from this render in [1-9][0-9]* pixels")))
		<< text;
}

TEST_F(DebuggerTris, RefusesWithoutARenderARecordOrItsProgram)
{
	// vtcon and the vtjob scripts/debug runs gdb through, without vttris
	fs::create_directories(dir / "bin");
	for (const char *program : { "vtcon", "vtjob" })
		fs::create_symlink(fs::path(VTCON_EXE).parent_path() / program, dir / "bin" / program);
	const struct {
		std::string image, before;
		bool vtcon_alone;
		std::string says;
	} cases[] = {
		{ "kernel.elf", "", false, "vt-tris: no render yet: gpu_ready is 0 (gpu cube renders one)" },
		{ "kernel.elf", "set var gpu_ready = 1\n", false,
		  "vt-tris: no triangles to list: cube_n is 0, not 3 to 36" },
		{ "truncate_check.elf", "", false, "vt-tris: the image has no gpu_ready" },
		{ "kernel_full_scan.elf", "", false, "vt-tris: the image keeps gpu_ready in no memory of its own" },
		{ "kernel.elf", "", true, "vt-tris: no " + (dir / "bin" / "vttris").string() + " (make host builds it)" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.image + (c.vtcon_alone ? ", vtcon alone" : ""));
		std::ofstream(dir / "cmds.gdb") << c.before
						<< "python\ntry:\n    gdb.execute(\"vt-tris\")\nexcept gdb.error as e:\n"
						   "    print(\"==refused %s\" % e)\nend\n";
		debug_session d;
		if (c.vtcon_alone)
			d.vtcon = (dir / "bin" / "vtcon").string();
		ASSERT_FALSE(start_batch(d, dir, { "virt", "" }, c.image).empty()) << d.said();
		ASSERT_TRUE(d.ended(std::chrono::milliseconds(STEP_MS))) << d.said();
		std::string said = d.said();
		EXPECT_NE(said.find("==refused " + c.says), std::string::npos) << said;
		EXPECT_EQ(said.find("tri        x0"), std::string::npos) << said;
	}
}
