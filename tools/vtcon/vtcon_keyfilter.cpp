#include "tools/vtcon/vtcon_keyfilter.h"

enum { OUTSIDE, AFTER_ESC, IN_CSI, IN_SS3 };

static const char ESC = 0x1b;
static const char DEL = 0x7f;
// more than any key's parameters: a sequence with more is not Delete
static const size_t PARAMS_MAX = 16;

// a CSI's parameter and intermediate bytes, then the byte that ends it
static bool csi_param(char c)
{
	return c >= 0x20 && c <= 0x3f;
}

static bool csi_final(char c)
{
	return c >= 0x40 && c <= 0x7e;
}

// the filter alone: true when c ended a sequence that sends nothing;
// bytes that go on to vtcon's keys are appended to *keys
static bool take(vtcon_key_filter &f, char c, std::string *keys)
{
	switch (f.state) {
	case OUTSIDE:
		if (c == ESC)
			f.state = AFTER_ESC;
		else
			*keys += c;
		return false;
	case AFTER_ESC:
		if (c == '[' || c == 'O') {
			f.state = c == '[' ? IN_CSI : IN_SS3;
			f.params.clear();
			return false;
		}
		break;
	case IN_SS3:
		if (c >= 0x20 && c <= 0x7e) {
			f.state = OUTSIDE;
			return true;
		}
		break;
	case IN_CSI:
		if (csi_param(c)) {
			if (f.params.size() < PARAMS_MAX)
				f.params += c;
			return false;
		}
		if (!csi_final(c))
			break;
		f.state = OUTSIDE;
		if (c == '~' && f.params == "3") {
			*keys += DEL;
			return false;
		}
		return true;
	}
	// a byte no sequence has there (a control byte, or after ESC anything
	// but [ or O, as Alt and a key give): what came before it was a key
	// of its own, and c counts afresh, so that Alt-x still types x
	f.state = OUTSIDE;
	take(f, c, keys);
	return true;
}

// to vtcon's keys a dropped sequence is a key like any other, answered
// with the hint after Ctrl-A; its ESC stands for it and is sent nowhere
static vtcon_key_action dropped_key(vtcon_keys &k)
{
	std::string nowhere;
	return vtcon_keys_feed(k, ESC, &nowhere);
}

vtcon_key_action vtcon_key_filter_feed(vtcon_key_filter &f, vtcon_keys &k, char c, std::string *to_line)
{
	std::string keys;
	vtcon_key_action a = take(f, c, &keys) ? dropped_key(k) : VTCON_KEY_NONE;
	// at most one of these asks vtcon for anything: a hint for the
	// dropped key leaves no Ctrl-A waiting for the byte after it
	for (char key : keys) {
		vtcon_key_action b = vtcon_keys_feed(k, key, to_line);
		a = b != VTCON_KEY_NONE ? b : a;
	}
	return a;
}

bool vtcon_key_filter_holding(const vtcon_key_filter &f)
{
	return f.state != OUTSIDE;
}

vtcon_key_action vtcon_key_filter_quiet(vtcon_key_filter &f, vtcon_keys &k)
{
	if (f.state == OUTSIDE)
		return VTCON_KEY_NONE;
	f.state = OUTSIDE;
	return dropped_key(k);
}
