#!/usr/bin/env bash
# vtcon as a person uses it: started in a 120x50 tmux pane, typed at, a
# frame streamed and previewed, quit with Ctrl-A x (and, once more, ended
# by SIGTERM); each time vtcon and its QEMU must be gone and the pane's
# terminal modes as they were before.
# usage: vtcon_tmux_test.sh VTCON KERNEL
set -euo pipefail
export LC_ALL=C.UTF-8

vtcon=$(realpath "$1")
kernel=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/vtcon-tmux-XXXXXX")
# a tmux server of our own for each session, whatever else runs: a new
# session on the socket of a server still shutting down can find it gone
sessions=0
server() { echo "vtcon-test-$$-$sessions"; }

t() { tmux -L "$(server)" -f /dev/null "$@"; }
cleanup() {
	t kill-server 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

pane() { t capture-pane -p -t vt -S - "$@"; }

fail() {
	echo "FAIL: $*" >&2
	echo "--- the pane:" >&2
	pane >&2 || true
	exit 1
}

# waits up to $2 seconds (default 20) for the pane to show an ERE match
wait_for() {
	local pattern=$1 limit=${2:-20} i
	for ((i = 0; i < limit * 10; i++)); do
		pane | grep -qE -- "$pattern" && return 0
		sleep 0.1
	done
	fail "no '$pattern' within ${limit}s"
}

wait_file() {
	local i
	for ((i = 0; i < 200; i++)); do
		[ -s "$1" ] && return 0
		sleep 0.1
	done
	fail "no $1"
}

# a fresh pane running vtcon; sets vtcon_pid and qemu_pid
start_session() {
	t kill-server 2>/dev/null || true
	sessions=$((sessions + 1))
	rm -rf "$work/run" && mkdir -p "$work/run/tmp"
	cat > "$work/run/session.sh" <<-EOF
		stty -a > stty.before
		echo \$\$ > shell.pid
		COLORTERM=truecolor TMPDIR="$work/run/tmp" "$vtcon" --kernel "$kernel"
		echo "exit=\$?" > exit
		stty -a > stty.after
		exec sleep 600
	EOF
	t new-session -d -s vt -x 120 -y 50 -c "$work/run" "sh session.sh"
	wait_file "$work/run/shell.pid"
	wait_for '^vantrope>'
	vtcon_pid=$(pgrep -P "$(cat "$work/run/shell.pid")" -x vtcon) || fail "vtcon is not running"
	qemu_pid=$(pgrep -P "$vtcon_pid") || fail "vtcon started no QEMU"
}

# vtcon has ended with $1, taken its QEMU and files along, and the
# terminal is back in the modes it had
check_ended() {
	wait_file "$work/run/exit"
	[ "$(cat "$work/run/exit")" = "exit=$1" ] || fail "vtcon ended with $(cat "$work/run/exit"), not exit=$1"
	! kill -0 "$vtcon_pid" 2>/dev/null || fail "vtcon still runs"
	! kill -0 "$qemu_pid" 2>/dev/null || fail "QEMU outlived vtcon"
	[ -z "$(ls -A "$work/run/tmp")" ] || fail "left behind: $(ls "$work/run/tmp")"
	diff "$work/run/stty.before" "$work/run/stty.after" >&2 || fail "the terminal was not restored"
}

# --- a session typed by hand, ended with Ctrl-A x ---
start_session
pane | grep -q "Ctrl-A x quits" || fail "no word on how to quit"

t send-keys -t vt "gpu cube 30" Enter
wait_for '^gpu: rendered [0-9]+/12 tris$'

t send-keys -t vt "gpu ppm" Enter
wait_for '^vtcon: frame 400x400 saved as frames/frame-0001\.png$' 90
wait_for '^vantrope>$'
# the note, then the preview: 64 half blocks wide, 32 lines high in this
# pane, in 24-bit colour, then the prompt
pane > "$work/shown"
preview=$(sed -n '/^vtcon: frame 400x400/,/^vantrope>$/p' "$work/shown" | sed '1d;$d')
[ "$(grep -c . <<< "$preview")" -eq 32 ] || fail "the preview is not 32 lines"
[ "$(grep -cxE '[▀▄]{64}' <<< "$preview")" -eq 32 ] || fail "the preview lines are not 64 half blocks"
pane -e | grep -q $'\e\[[34]8;2;[0-9]*;[0-9]*;[0-9]*m' || fail "the preview has no 24-bit colour"
# the cube's colours where the frame has them: the middle of the preview
# is the front face (red: the frame's centre pixel is ff2d55), its top
# row the dark ground
middle=$(pane -e | sed -n '/^vtcon: frame 400x400/,$p' | sed -n '17p')
top=$(pane -e | sed -n '/^vtcon: frame 400x400/,$p' | sed -n '2p')
grep -qE $'\e\[[34]8;2;2[0-9][0-9];[0-9]{1,2};[0-9]{1,3}m' <<< "$middle" || fail "no red in the middle of the preview"
grep -qE $'\e\[[34]8;2;2[0-9][0-9];' <<< "$top" && fail "red in the top row of the preview"
grep -q $'[\x01-\x08\x0e-\x1f]' "$work/shown" && fail "control bytes reached the screen"
[ "$(head -c 8 "$work/run/frames/frame-0001.png" | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ] ||
	fail "frames/frame-0001.png is not a PNG"

# the terminal is still sane: keys echo once, lines start at the left edge
t send-keys -t vt "help" Enter
wait_for '^  clear    - clear screen$'
pane > "$work/shown"
grep -qx 'vantrope> help' "$work/shown" || fail "the typed line did not echo as typed"
for line in 'commands:' '  about    - about this kernel' '  agents   - list the agent crew' \
	'  gpu      - Ossel GPU: info | cube \[angle\] | ppm' '  help     - this help'; do
	grep -qx -- "$line" "$work/shown" || fail "help line '$line' is not intact"
done

# keys the kernel has no use for, sent as escape sequences, reach it as
# nothing (Up, Home, End, F5, Page Up, Insert) or, Delete, as the DEL
# that erases the x: the line is "about", and about answers
t send-keys -t vt "aboutx" Up Home End F5 PPage IC DC Enter
wait_for '^(One core, no MMU|unknown: )'
pane > "$work/shown"
grep -q '^unknown: ' "$work/shown" && fail "the shell got a line with a key's bytes in it"
grep -qx 'vantrope> about' "$work/shown" || fail "the typed line is not 'about' as Delete left it"

# Ctrl-A h lists the client's keys, Ctrl-A x ends it
t send-keys -t vt C-a h
wait_for '^  Ctrl-A x +quit$'
t send-keys -t vt C-a x
check_ended 0

# --- a session ended by a signal ---
start_session
kill -TERM "$vtcon_pid"
check_ended 143

echo "vtcon tmux session: ok"
