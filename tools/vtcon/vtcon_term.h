// the user's terminal (raw mode, restored on every way out), the signals
// that end a session, and serial ports
#pragma once
#include <string>

// puts the terminal on fd in raw mode; its old mode comes back at exit,
// on a fatal signal, on SIGTSTP (raw again on SIGCONT) and through
// vtcon_term_restore. false when fd is not a terminal.
bool vtcon_term_raw(int fd);

// the saved mode back, now; safe to call twice and from a signal handler
void vtcon_term_restore();

// columns and rows of the terminal on fd, 0 when unknown
void vtcon_term_size(int fd, int *cols, int *rows);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT no longer kill at once: they are
// noted, vtcon_signal_fd turns readable, and the session winds down so
// that QEMU and its files go; vtcon_signal_exit then dies of the signal.
// fatal faults restore the terminal and die at once. SIGPIPE is ignored.
void vtcon_signals_install();
int vtcon_signal_pending();   // the signal number, or 0
int vtcon_signal_fd();
void vtcon_signal_exit();     // dies of the pending signal; returns if none

// a speed vtcon_port_open can set
bool vtcon_baud_supported(int baud);

// opens a serial device raw, 8N1, no flow control, at baud; -1 with *error
int vtcon_port_open(const std::string &path, int baud, std::string *error);

// whether the server of the connected unix socket fd has accepted it: 1
// yes, 0 not yet (it serves another client first, as QEMU's serial line
// does), -1 when the system cannot tell
int vtcon_unix_accepted(int fd);
