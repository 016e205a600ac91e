#!/usr/bin/env bash
# one source tree in two folders builds the same bytes: the virt kernel
# with its renderer object and its Image, and a Pi's kernel and serial
# loader, made in two copies of the tree at paths of different lengths,
# every ELF, object and image compared. the debug information names the
# sources as the tree has them, never the folder it lies in. each build
# runs JOBS jobs, the cores ctest gives the test.
# usage: same_build_test.sh SOURCE_DIR JOBS
set -euo pipefail

src=$(realpath "$1")
jobs=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vt-same-build-XXXXXX")
trap 'rm -rf "$work"' EXIT

# the tree as it stands, without its build output or git's records
copy() {
	mkdir -p "$1"
	tar -C "$src" --exclude=./build --exclude=./.git -c . | tar -C "$1" -x
}
build() {
	echo "same_build_test: building in $1" >&2
	make -C "$1" --no-print-directory -j"$jobs" BOARD=virt kernel >"$1.log" 2>&1 &&
		make -C "$1" --no-print-directory -j"$jobs" BOARD=raspi3b images >>"$1.log" 2>&1 ||
		{ cat "$1.log" >&2; echo "FAIL: the build in $1 failed" >&2; exit 1; }
}
a=$work/a
b=$work/copy-of-the-tree-at-another-path
copy "$a"
copy "$b"
build "$a"
build "$b"

products() {
	(cd "$1/build" && find . \( -name '*.elf' -o -name '*.img' -o -name Image -o -name '*.o' -o -name '*.bin' \) \
		-type f | sort)
}
if [ "$(products "$a")" != "$(products "$b")" ]; then
	diff <(products "$a") <(products "$b") >&2 || true
	echo "FAIL: the two builds made different files" >&2
	exit 1
fi
n=0 differ=0
for f in $(products "$a"); do
	n=$((n + 1))
	if ! cmp -s "$a/build/$f" "$b/build/$f"; then
		echo "FAIL: $f differs between the two folders" >&2
		differ=$((differ + 1))
	fi
done
[ "$n" -gt 0 ] || { echo "FAIL: the builds made nothing to compare" >&2; exit 1; }
[ "$differ" -eq 0 ] || exit 1
echo "same: $n files"
