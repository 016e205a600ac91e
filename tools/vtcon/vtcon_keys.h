// vtcon's own keys in what the user types: Ctrl-A x quits, Ctrl-A h asks
// for help, Ctrl-A w asks where the kernel is now (for a kernel that
// hangs), Ctrl-A Ctrl-A is a Ctrl-A for the line; everything else goes
// to the line as typed. Ctrl-A and any other key is answered with a hint
// (VTCON_KEY_UNKNOWN)
#pragma once
#include <string>

enum vtcon_key_action { VTCON_KEY_NONE, VTCON_KEY_QUIT, VTCON_KEY_HELP, VTCON_KEY_WHERE, VTCON_KEY_UNKNOWN };

struct vtcon_keys {
	bool escaped = false;
};

// one typed byte; bytes for the line are appended to *to_line
vtcon_key_action vtcon_keys_feed(vtcon_keys &k, char c, std::string *to_line);

extern const char VTCON_KEYS_HELP[];
