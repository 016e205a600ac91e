#!/usr/bin/env bash
# make run GUI=1 as a person uses it, on a screen of its own (Xvfb): vtcon
# opens QEMU's window, the cube is typed for, and a picture of the screen
# shows it, the front face red as the kernel draws it.
# each step waits for what it waits for, not for a total a busy machine
# overruns: it fails at once when that can no longer come (Xvfb, vtcon or
# its QEMU gone), and otherwise only once nothing it watches has moved
# for a while, the limits those of tests/common/line_waits.h: 20 s for
# a start, 10 s for an answer. each step is named on stderr as it starts,
# so that a run cut short by ctest's limit says where it was.
# usage: gui_test.sh VTCON KERNEL [BOARD]
set -euo pipefail

vtcon=$(realpath "$1")
kernel=$(realpath "$2")
board=${3:-virt}
work=$(mktemp -d "${TMPDIR:-/tmp}/vtcon-gui-XXXXXX")
START_S=20 QUIET_S=10
xvfb="" console="" qemu=""
cleanup() {
	exec 3>&- 2>/dev/null || true
	[ -z "$console" ] || kill "$console" 2>/dev/null || true
	[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

fail() {
	echo "FAIL: $*" >&2
	if [ -e "$work/out" ]; then
		echo "--- vtcon said:" >&2
		cat "$work/out" "$work/err" >&2 || true
	fi
	exit 1
}

# whether process $1 runs: one that has ended but is not reaped yet does
# not. read, not cat: on a busy machine every fork in these loops counts
runs() {
	local stat
	{ read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
	stat=${stat##*) }
	[ "${stat%% *}" != Z ]
}

# the CPU time process $1 has used, in clock ticks: what moves while a
# program starts with nothing to show yet
cpu_ticks() {
	local stat
	{ read -r stat <"/proc/$1/stat"; } 2>/dev/null || { echo ended; return 0; }
	# shellcheck disable=SC2086 # the fields after the name, state first
	set -- ${stat##*) }
	echo $((${12} + ${13}))
}

now_us() { now=${EPOCHREALTIME//[!0-9]/}; }

# waits for $1 until the command $2 succeeds. fails at once when the
# command $3 fails, with the reason it leaves in $gone; and once the
# output of the command $4, what moves while $1 comes, has stood still
# for $5 s, with the reason the command $6 gives
wait_for() {
	local what=$1 done=$2 alive=$3 moves=$4 quiet=$5 still=$6 seen moved now since
	echo "gui_test: waiting for $what" >&2
	seen=$(eval "$moves" 2>&1 || true)
	now_us
	since=$now
	until eval "$done"; do
		if ! eval "$alive"; then
			# it may have come just before the end
			eval "$done" && return 0
			fail "waited for $what, but $gone"
		fi
		moved=$(eval "$moves" 2>&1 || true)
		now_us
		if [ "$moved" != "$seen" ]; then
			seen=$moved since=$now
		elif ((now - since >= quiet * 1000000)); then
			fail "waited for $what, but $(eval "$still")"
		fi
		sleep 0.1
	done
}

xvfb_runs() {
	runs "$xvfb" && return 0
	local status=0
	wait "$xvfb" || status=$?
	xvfb=""
	gone="Xvfb ended with $status; its log:
$(cat "$work/xvfb.log")"
	return 1
}

# the screen, vtcon and, once vtcon has started it, its QEMU run
machine_runs() {
	xvfb_runs || return 1
	if ! runs "$console"; then
		local status=0
		wait "$console" || status=$?
		console=""
		gone="vtcon ended with $status"
		return 1
	fi
	# the machine's QEMU, not one vtcon asks which boards it has
	[ -n "$qemu" ] || qemu=$(pgrep -P "$console" -f '(^|/)qemu-system-aarch64 .*-display gtk') || qemu=""
	[ -z "$qemu" ] || runs "$qemu" && return 0
	# vtcon says why as it ends, at once: its words are worth a moment
	local since
	now_us
	since=$now
	while runs "$console" && ((now - since < QUIET_S * 1000000)); do
		sleep 0.1
		now_us
	done
	gone="vtcon's QEMU ended"
	return 1
}

output() { stat -c %s "$work/out" "$work/err"; }

# a display number of Xvfb's own choosing, so that no other X is disturbed
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for "Xvfb's display" '[ -s "$work/display" ]' xvfb_runs \
	'cpu_ticks "$xvfb"; wc -c <"$work/xvfb.log"' $START_S \
	'echo "Xvfb neither used CPU nor wrote to its log for $START_S s; the log:"; cat "$work/xvfb.log"'
export DISPLAY=":$(cat "$work/display")"

mkfifo "$work/in"
"$vtcon" --board "$board" --kernel "$kernel" --display gtk <"$work/in" >"$work/out" 2>"$work/err" &
console=$!
exec 3>"$work/in"

# QEMU's window: one of its own, shown on the screen. the windows on the
# screen, what moves while it comes, are left in $windows
windows=""
qemu_window() {
	local id name rest
	windows=$(xwininfo -root -children 2>&1 || true)
	[ -n "$qemu" ] || return 1
	# the named ones: a window a program shows has its name
	while read -r id name rest; do
		[[ $id == 0x* && $name == \"* ]] || continue
		[[ $(xwininfo -id "$id" 2>/dev/null) == *"Map State: IsViewable"* ]] &&
			[[ $(xprop -id "$id" _NET_WM_PID 2>/dev/null) == "_NET_WM_PID(CARDINAL) = $qemu" ]] && return 0
	done <<<"$windows"
	return 1
}
wait_for "QEMU's window" qemu_window machine_runs 'echo "$qemu"; echo "$windows"; output' $START_S \
	'echo "neither the windows on the screen nor vtcon'\''s output changed for $START_S s; the windows:"
	 grep "^ *0x" <<<"$windows" || echo "  none"'

wait_for "the prompt" 'grep -q "vantrope> " "$work/out"' machine_runs output $START_S \
	'echo "vtcon said nothing for $START_S s"'
# a vtcon that has just ended must fail the test, not end it with SIGPIPE
trap '' PIPE
printf 'gpu cube 30\r' >&3 || fail "vtcon took no input"
trap - PIPE
wait_for "the reply to 'gpu cube 30'" 'grep -q "gpu: rendered 4/12 tris" "$work/out"' machine_runs output $QUIET_S \
	'echo "vtcon said nothing for $QUIET_S s"'

# a picture of the screen: in $red how many of its pixels are the cube's
# front face, drawn by QEMU's window, in $screen its checksum, which moves
# while QEMU draws; more than 20000 red pixels are the face
red=0 screen=""
front_face_shown() {
	xwd -root -silent >"$work/screen.xwd" 2>/dev/null || return 1
	screen=$(cksum <"$work/screen.xwd")
	red=$(xwdtopnm <"$work/screen.xwd" 2>/dev/null | pamdepth 255 | ppmhist -noheader |
		awk '$1 >= 200 && $2 < 90 && $3 >= 40 && $3 < 140 { n += $5 } END { print n + 0 }')
	[ "$red" -gt 20000 ]
}
wait_for "the cube's red front face on the screen" front_face_shown machine_runs 'echo "$screen"' $QUIET_S \
	'echo "the screen did not change for $QUIET_S s with $red red pixels on it, not more than 20000"'

# the input ends: vtcon, its QEMU and the window go
exec 3>&-
wait_for "vtcon to end with its input" '! runs "$console" && ! runs "$qemu"' true \
	'output; runs "$qemu" && echo QEMU; xwininfo -root -children' $QUIET_S \
	'if runs "$console"; then echo "vtcon still ran $QUIET_S s after it, nothing moving"
	 else echo "vtcon'\''s QEMU still ran $QUIET_S s after vtcon"; fi'
wait "$console" || fail "vtcon ended with $?"
console=""
echo "vtcon GUI session on $board: ok"
