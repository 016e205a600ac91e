#!/usr/bin/env bash
# make run GUI=1 as a person uses it, on a screen of its own (Xvfb): vtcon
# opens QEMU's window, the cube is typed for, and a picture of the screen
# shows it, the front face red as the kernel draws it.
# usage: gui_test.sh VTCON KERNEL [BOARD]
set -euo pipefail

vtcon=$(realpath "$1")
kernel=$(realpath "$2")
board=${3:-virt}
work=$(mktemp -d "${TMPDIR:-/tmp}/vtcon-gui-XXXXXX")
xvfb="" console=""
cleanup() {
	exec 3>&- 2>/dev/null || true
	[ -z "$console" ] || kill "$console" 2>/dev/null || true
	[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

fail() {
	echo "FAIL: $*" >&2
	echo "--- vtcon said:" >&2
	cat "$work/out" "$work/err" >&2 || true
	exit 1
}

# waits up to $2 seconds for the command $1 to succeed
wait_until() {
	local i
	for ((i = 0; i < $2 * 10; i++)); do
		eval "$1" && return 0
		sleep 0.1
	done
	fail "not within $2 s: $1"
}

# a display number of Xvfb's own choosing, so that no other X is disturbed
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_until '[ -s "$work/display" ]' 20
export DISPLAY=":$(cat "$work/display")"

mkfifo "$work/in"
"$vtcon" --board "$board" --kernel "$kernel" --display gtk <"$work/in" >"$work/out" 2>"$work/err" &
console=$!
exec 3>"$work/in"
wait_until 'grep -q "vantrope> " "$work/out"' 30
printf 'gpu cube 30\r' >&3
wait_until 'grep -q "gpu: rendered 4/12 tris" "$work/out"' 30

# red pixels on the screen: the cube's front face, drawn by QEMU's window
red_pixels() {
	xwd -root -silent | xwdtopnm 2>/dev/null | pamdepth 255 | ppmhist -noheader |
		awk '$1 >= 200 && $2 < 90 && $3 >= 40 && $3 < 140 { n += $5 } END { print n + 0 }'
}
wait_until '[ "$(red_pixels)" -gt 20000 ]' 30

# the input ends: vtcon, its QEMU and the window go
exec 3>&-
wait_until '! kill -0 "$console" 2>/dev/null' 30
wait "$console" || fail "vtcon ended with $?"
console=""
echo "vtcon GUI session on $board: ok"
