// the renderer's steps that the target takes as AArch64 instructions of
// its own choosing, each beside the host's twin, which gives the same
// bits: the fused multiply-add, the lanes' truncation to unsigned, the
// test of a whole mask, and the frame's accesses a word at a time
#pragma once
#include <stdint.h>

// four lanes of one register: NEON on the target, SSE on the host. each
// lane's arithmetic is the scalar operation, rounded the same way
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint64_t u64x2 __attribute__((vector_size(16)));
typedef uint8_t u8x16 __attribute__((vector_size(16)));

// a * b + c with one rounding. on the target the builtin would become a
// call to fmaf (math errno), which the kernel lacks: one fmadd instead.
// elsewhere the builtin, whose fmaf is correctly rounded as well
static inline float mul_add(float a, float b, float c)
{
#ifdef __aarch64__
	float r;
	asm("fmadd %s0, %s1, %s2, %s3" : "=w"(r) : "w"(a), "w"(b), "w"(c));
	return r;
#else
	return __builtin_fmaf(a, b, c);
#endif
}

// each lane truncated to unsigned as fcvtzu does: saturating, negative and
// NaN to 0. a colour channel is the low byte of its lane
static inline u32x4 truncate_u32(f32x4 v)
{
#ifdef __aarch64__
	// in integer steps, which QEMU runs inline where it calls out to its
	// float library for every lane of an fcvtzu: the significand with its
	// leading 1, shifted by the exponent. ushl shifts right for a negative
	// count, and a count of 32 or more either way leaves 0
	u32x4 bits = (u32x4)v;
	u32x4 significand = (bits & 0x007fffffu) | 0x00800000u;
	i32x4 count = (i32x4)(bits >> 23) - 150;
	u32x4 shifted;
	asm("ushl %0.4s, %1.4s, %2.4s" : "=w"(shifted) : "w"(significand), "w"(count));
	i32x4 saturated = (i32x4)bits >= 0x4f800000;   // 2^32 to +inf (and NaN)
	i32x4 zero = bits > 0x7f800000u;               // NaN, and every negative
	return (shifted | (u32x4)saturated) & ~(u32x4)zero;
#else
	// the host's truncation is defined below 2^31; from 2^31 to 2^32 a
	// float is a multiple of 256, whose low byte is 0; above, all ones
	i32x4 defined = (v > 0.0f) & (v < 2147483648.0f);
	i32x4 low = __builtin_convertvector((f32x4)((i32x4)v & defined), i32x4);
	i32x4 saturated = v >= 4294967296.0f;
	return (u32x4)(low | (saturated & 0xff));
#endif
}

// whether every lane of a mask is set: one uminv on the target, where the
// compiler would otherwise take the lanes out one by one
static inline bool every_lane(i32x4 mask)
{
#ifdef __aarch64__
	uint32_t least;
	asm("uminv %s0, %1.4s" : "=w"(least) : "w"(mask));
	return least != 0;
#else
	return mask[0] & mask[1] & mask[2] & mask[3];
#endif
}

// --- the frame a word at a time ---

// the clear and the pixel step store whole words into the byte and float
// buffers; volatile keeps each one a single store of its size (no vector
// merging that the strict alignment would then split up through the stack)
typedef volatile uint64_t __attribute__((__may_alias__)) frame_word;
typedef volatile uint32_t __attribute__((__may_alias__)) frame_quarter;

// four depths as two aligned 64-bit accesses (8-aligned, like the clear)
static inline f32x4 load_depths(const float *depth)
{
	const frame_word *w = (const frame_word *)depth;
	return (f32x4)(u64x2){ w[0], w[1] };
}

static inline void store_depths(float *depth, f32x4 d)
{
	frame_word *w = (frame_word *)depth;
	u64x2 v = (u64x2)d;
	w[0] = v[0];
	w[1] = v[1];
}

// four pixels' colours, the low bytes of the lanes of r, g and b, as the
// 12 bytes they fill, red, green, blue pixel by pixel: two shuffles of
// bytes, then three aligned 32-bit stores
static inline void store_colours(uint8_t *rgb, u32x4 r, u32x4 g, u32x4 b)
{
	u8x16 rg = __builtin_shufflevector((u8x16)r, (u8x16)g, 0, 16, 0, 4, 20, 4, 8, 24, 8, 12, 28, 12, 0, 0, 0, 0);
	u32x4 words =
		(u32x4)__builtin_shufflevector(rg, (u8x16)b, 0, 1, 16, 3, 4, 20, 6, 7, 24, 9, 10, 28, 12, 13, 14, 15);
	frame_quarter *w = (frame_quarter *)rgb;
	w[0] = words[0];
	w[1] = words[1];
	w[2] = words[2];
}
