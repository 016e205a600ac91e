// sine and cosine of the turn: the Taylor polynomials near 0, and for
// any other angle a range reduction exact to double precision
#include "ossel_demo/machine.h"
#include "ossel_demo/ossel.h"

// the polynomials themselves: no range reduction, so only good near 0
void taylor_sin_cos(float x, float *s, float *c)
{
	float e = x * x;
	float x3 = x * e;
	float x5 = e * x3;
	*s = (x - x3 / 6.0f) + x5 / 120.0f;
	*c = mul_add(-e, 0.5f, 1.0f) + (e * e) / 24.0f;
}

static const double PI = 0x1.921fb54442d18p+1;

// 1/(2 pi) as a binary fraction, 256 bits, behind one word of zeros so
// that angles below 2^23 (q < 0) read their window from the same table
static const uint64_t INV_TURN_BITS[5] = {
	0, 0x28be60db9391054a, 0x7f09d5f47d4d3770, 0x36d8a5664f10e410, 0x7f9458eaf7aef158,
};

// 64 bits of the 128-bit value a:b shifted left by sh (0..63)
static uint64_t shl_cat(uint64_t a, uint64_t b, int32_t sh)
{
	return sh ? (a << sh) | (b >> (64 - sh)) : a;
}

// high word of m * v for m below 2^24, without a 128-bit type
static uint64_t mul_hi_24(uint64_t m, uint64_t v)
{
	return (m * (v >> 32) + ((m * (v & 0xffffffffu)) >> 32)) >> 32;
}

// x minus the nearest whole number of turns, exact to double precision
// for every finite float: x = m * 2^q, and frac(m * 2^q / 2pi) needs only
// the bits of 1/(2 pi) from 2^-(q+1) on. takes |x| > 1 (normal floats);
// NaN and infinities name no angle and give 0
double reduce_turns(float x)
{
	uint32_t bits = __builtin_bit_cast(uint32_t, x);
	int32_t e = (int32_t)((bits >> 23) & 0xff);
	if (e == 0xff)
		return 0.0;
	uint64_t m = (bits & 0x7fffffu) | 0x800000u;
	int32_t o = e - 150 + 64;   // q = e - 150, window from bit q + 1
	int32_t j = o / 64, sh = o % 64;
	uint64_t hi = shl_cat(INV_TURN_BITS[j], INV_TURN_BITS[j + 1], sh);
	uint64_t lo = shl_cat(INV_TURN_BITS[j + 1], INV_TURN_BITS[j + 2], sh);
	uint64_t turn = m * hi + mul_hi_24(m, lo);                  // fraction of a turn, 2^-64 units
	double r = (double)(int64_t)turn * 0x1.921fb54442d18p-62;   // signed: [-pi, pi)
	return (bits >> 31) ? -r : r;
}

// any other angle: whole turns off, then sin(pi - x) = sin x and
// cos(pi - x) = -cos x bring it back inside the bound
void ossel_sin_cos(float x, float *s, float *c)
{
	bool flip = false;
	if (!(x >= -QUARTER_TURN && x <= QUARTER_TURN)) {
		double r = reduce_turns(x);
		if (r > (double)QUARTER_TURN) {
			r = PI - r;
			flip = true;
		} else if (r < -(double)QUARTER_TURN) {
			r = -PI - r;
			flip = true;
		}
		x = (float)r;
	}
	taylor_sin_cos(x, s, c);
	if (flip)
		*c = -*c;
}
