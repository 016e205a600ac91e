// the mesh, the context and the camera ossel_nesk_init sets up, and
// push_tri filling the mesh
#include "ossel_fixture.h"

// --- mesh, context and camera ---

using OsselInit = Ossel;

TEST_F(OsselInit, BuildsTheCubeCounterClockwiseFromOutside)
{
	ossel_nesk_init();
	ASSERT_EQ(cube_n, 36);
	EXPECT_EQ(cube[0].x, -0.8f);
	EXPECT_EQ(cube[0].y, -0.8f);
	EXPECT_EQ(cube[0].z, 0.8f);
	EXPECT_EQ(cube[35].x, -0.8f);
	EXPECT_EQ(cube[35].y, -0.8f);
	EXPECT_EQ(cube[35].z, 0.8f);
	EXPECT_EQ(bits_of(cube[0].x), 0xbf4ccccdu);
	for (int t = 0; t < 12; t++) {
		const gpu_vertex *v = &cube[3 * t];
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ((rgb{ v[k].r, v[k].g, v[k].b }), TRI_RGB[t]) << "triangle " << t + 1;
			EXPECT_EQ(std::fabs(v[k].x), 0.8f);
			EXPECT_EQ(std::fabs(v[k].y), 0.8f);
			EXPECT_EQ(std::fabs(v[k].z), 0.8f);
		}
		// (b - a) x (c - a) points away from the centre
		float ux = v[1].x - v[0].x, uy = v[1].y - v[0].y, uz = v[1].z - v[0].z;
		float wx = v[2].x - v[0].x, wy = v[2].y - v[0].y, wz = v[2].z - v[0].z;
		float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
		float cx = v[0].x + v[1].x + v[2].x, cy = v[0].y + v[1].y + v[2].y, cz = v[0].z + v[1].z + v[2].z;
		EXPECT_GT(nx * cx + ny * cy + nz * cz, 0.0f) << "triangle " << t + 1;
	}
}

TEST_F(OsselInit, SetsTheContextAndLeavesTheBuffers)
{
	std::memset(gpu_color, 0x5a, sizeof gpu_color);
	gpu_depth[123] = 7.0f;
	ossel_nesk_init();
	EXPECT_EQ(gpu_ready, 1);
	EXPECT_EQ(gpu_ctx.width, 400);
	EXPECT_EQ(gpu_ctx.height, 400);
	EXPECT_EQ(gpu_ctx.color, gpu_color);
	EXPECT_EQ(gpu_ctx.depth, gpu_depth);
	EXPECT_EQ(gpu_ctx.mvp_dirty, 1);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(gpu_ctx.model[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
	EXPECT_EQ(gpu_color[479999], 0x5a);
	EXPECT_EQ(gpu_depth[123], 7.0f);
}

TEST_F(OsselInit, ViewIsTheLookAtCameraAndProjIsFixed)
{
	ossel_nesk_init();
	// storage order; the entry at 13 is the rounding residue of -(u . E)
	const uint32_t view[16] = {
		0x3f7fffff, 0,          0,          0, 0, 0x3f7b9d82, 0x3e3cb623, 0,
		0,          0xbe3cb622, 0x3f7b9d83, 0, 0, 0x32b1e274, 0xc0505e71, 0x3f800000,
	};
	for (int i = 0; i < 16; i++) {
		if (view[i] == 0)
			EXPECT_EQ(gpu_ctx.view[i], 0.0f) << "view[" << i << "]";
		else
			EXPECT_EQ(bits_of(gpu_ctx.view[i]), view[i]) << "view[" << i << "]";
	}
	const uint32_t proj[16] = {
		0x3ff60cfa, 0, 0, 0, 0, 0x3ff60cfa, 0, 0, 0, 0, 0xbf80419a, 0xbf800000, 0, 0, 0xbe4d0148, 0,
	};
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(bits_of(gpu_ctx.proj[i]), proj[i]) << "proj[" << i << "]";
}

TEST_F(OsselInit, SecondCallKeepsMeshMvpAndBuffersResetsModel)
{
	ossel_nesk_init();
	ossel_nesk_render(0.7854f);
	gpu_vertex mesh[36];
	std::memcpy(mesh, cube, sizeof mesh);
	float mvp[16];
	std::memcpy(mvp, gpu_ctx.mvp, sizeof mvp);
	auto color = color_copy();
	auto depth = depth_copy();
	ASSERT_EQ(gpu_ctx.mvp_dirty, 0);

	ossel_nesk_init();
	EXPECT_EQ(cube_n, 36);
	for (int i = 0; i < 36; i++) {
		const gpu_vertex &a = mesh[i], &b = cube[i];
		EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.r == b.r && a.g == b.g && a.b == b.b) << i;
	}
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(gpu_ctx.model[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
	EXPECT_EQ(gpu_ctx.mvp_dirty, 1);
	EXPECT_EQ(std::memcmp(mvp, gpu_ctx.mvp, sizeof mvp), 0);
	EXPECT_EQ(color, color_copy());
	EXPECT_EQ(depth, depth_copy());
	EXPECT_EQ(gpu_ready, 1);
}

TEST_F(OsselInit, KeepsAMeshThatIsNotEmpty)
{
	const float p[3] = { 1, 2, 3 };
	push_tri(p, p, p, 0x010203);
	ossel_nesk_init();
	EXPECT_EQ(cube_n, 3);
	EXPECT_EQ(cube[0].x, 1.0f);
	EXPECT_EQ(cube[3].x, 0.0f);
}

using OsselPushTri = Ossel;

TEST_F(OsselPushTri, FillsThreeSlotsOrRefusesWhenFewerAreFree)
{
	const float a[3] = { 1, 2, 3 }, b[3] = { 4, 5, 6 }, c[3] = { 7, 8, 9 };
	const struct {
		int32_t n_before, n_after;
	} cases[] = { { 0, 3 }, { 33, 36 }, { 34, 34 }, { 35, 35 }, { 36, 36 } };
	for (const auto &k : cases) {
		std::memset(cube, 0, sizeof cube);
		cube_n = k.n_before;
		push_tri(a, b, c, 0xaabbccdd);
		EXPECT_EQ(cube_n, k.n_after) << k.n_before;
		if (k.n_after == k.n_before) {
			for (const gpu_vertex &v : cube)
				EXPECT_EQ(v.x, 0.0f) << k.n_before;
			continue;
		}
		const gpu_vertex *v = &cube[k.n_before];
		const float *pts[3] = { a, b, c };
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(v[i].x, pts[i][0]);
			EXPECT_EQ(v[i].y, pts[i][1]);
			EXPECT_EQ(v[i].z, pts[i][2]);
			EXPECT_EQ((rgb{ v[i].r, v[i].g, v[i].b }), (rgb{ 0xdd, 0xcc, 0xbb }));
		}
	}
}
