// the user's terminal (raw mode, restored on every way out), and the
// signals that end a session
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

// s written whole to fd (-1: nowhere)
void vtcon_emit(int fd, const std::string &s);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT no longer kill at once: they are
// noted, vtcon_signal_fd turns readable, and the session winds down so
// that QEMU and its files go; vtcon_signal_exit then dies of the signal.
// fatal faults restore the terminal and die at once. SIGPIPE is ignored.
void vtcon_signals_install();
int vtcon_signal_pending();   // the signal number, or 0
int vtcon_signal_fd();
// the process was continued (SIGCONT, after a stop) since the last call;
// vtcon_signal_fd turned readable for it
bool vtcon_signal_continued();
void vtcon_signal_exit();   // dies of the pending signal; returns if none
