/*
 * Sorts typed bytes by one flag the caller keeps between calls: Ctrl-A is held back, and the next
 * byte picks the action.
 */
#include "tools/vtcon/vtcon_keys.h"

const char VTCON_KEYS_HELP[] =
	"\r\nvtcon keys:\r\n"
	"  Ctrl-A x        quit\r\n"
	"  Ctrl-A h        this help\r\n"
	"  Ctrl-A w        where is the kernel now\r\n"
	"  Ctrl-A Ctrl-A   send Ctrl-A\r\n";

static const char CTRL_A = 0x01;

vtcon_key_action vtcon_keys_feed(vtcon_keys &k, char c, std::string *to_line)
{
	if (!k.escaped) {
		k.escaped = c == CTRL_A;
		if (!k.escaped)
			*to_line += c;
		return VTCON_KEY_NONE;
	}
	// Cleared before the key is looked at, so an unknown key ends the escape too.
	k.escaped = false;
	if (c == 'x' || c == 'X')
		return VTCON_KEY_QUIT;
	if (c == 'h' || c == 'H' || c == '?')
		return VTCON_KEY_HELP;
	if (c == 'w' || c == 'W')
		return VTCON_KEY_WHERE;
	if (c != CTRL_A)
		return VTCON_KEY_UNKNOWN;
	*to_line += c;
	return VTCON_KEY_NONE;
}
