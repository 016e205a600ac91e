#!/bin/sh
# runs one libFuzzer target, for `make fuzz` and the ctest smoke runs:
#   run_fuzz.sh regress BINARY DIR              every input in DIR once
#   run_fuzz.sh fuzz BINARY CORPUS SECONDS ARTIFACTS
# fuzzing works on a scratch copy of the corpus, so the repo only gains
# files when a crash is written to ARTIFACTS. a target's own libFuzzer
# flags, if it has any, are the lines of NAME.flags beside this script
# that are not comments
set -eu
mode=$1 bin=$2 dir=$3
name=$(basename "$bin")

if [ "$mode" = regress ]; then
	set -- "$dir"/*
	if [ ! -f "$1" ]; then
		echo "$name: no regression inputs"
		exit 0
	fi
	"$bin" "$@"
	echo "$name: regression inputs pass: $#"
	exit 0
fi

seconds=$4 artifacts=$5
flags=
if [ -f "$(dirname "$0")/$name.flags" ]; then
	flags=$(grep -v '^#' "$(dirname "$0")/$name.flags")
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus" "$artifacts"
cp "$dir"/* "$scratch/corpus/"
status=0
# shellcheck disable=SC2086
"$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 $flags \
	-artifact_prefix="$artifacts/" "$scratch/corpus" >"$scratch/log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
	tail -n 60 "$scratch/log"
	echo "$name: FAILED (exit $status); the crashing input is in $artifacts/"
	exit $status
fi
# "#N  DONE  cov: C ft: F corp: K/..." and "stat::number_of_executed_units: N"
done_line=$(grep 'DONE' "$scratch/log" | tail -n 1)
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$scratch/log")
cov=$(echo "$done_line" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
ft=$(echo "$done_line" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
corp=$(echo "$done_line" | sed -n 's/.*corp: \([0-9]*\).*/\1/p')
echo "$name: $execs execs in ${seconds} s ($rate exec/s), coverage $cov edges, $ft features, corpus $corp inputs"
