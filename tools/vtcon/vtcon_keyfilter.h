// the keys a terminal sends as escape sequences, kept from the kernel:
// its line editor takes printable bytes, backspace, DEL and line ends and
// drops the rest, so an arrow key's ESC went and its "[A" stayed in the
// line. whole sequences are dropped here instead (CSI: ESC [ parameters
// final byte; SS3: ESC O and one byte; a lone ESC), the Delete key
// (ESC [ 3 ~) becomes the DEL the editor erases with, and what is left
// goes on to vtcon's own Ctrl-A keys. fed a byte at a time, so a sequence
// split across reads of the keyboard is recognised whole.
#pragma once
#include <string>

#include "tools/vtcon/vtcon_keys.h"

// a sequence begun and not finished this long after its last byte is
// dropped as it stands: a lone Esc, or Alt and [ or O. a terminal sends a
// sequence's bytes together, and no one types Esc and then [ this fast
inline constexpr int VTCON_SEQUENCE_WAIT_MS = 250;

struct vtcon_key_filter {
	int state = 0;        // outside a sequence, or how far into one
	std::string params;   // a CSI's parameter bytes so far, to tell Delete
};

// one typed byte through the filter and then through vtcon's own keys k:
// bytes for the kernel's line are appended to *to_line; what vtcon itself
// is asked to do. a dropped sequence is one key to Ctrl-A, as any other
vtcon_key_action vtcon_key_filter_feed(vtcon_key_filter &f, vtcon_keys &k, char c, std::string *to_line);

// a sequence has begun and is not finished yet
bool vtcon_key_filter_holding(const vtcon_key_filter &f);

// nothing came for VTCON_SEQUENCE_WAIT_MS (or the keyboard closed) while
// a sequence was held: it is dropped, a key that sends nothing
vtcon_key_action vtcon_key_filter_quiet(vtcon_key_filter &f, vtcon_keys &k);
