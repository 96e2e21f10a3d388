#!/bin/sh
# Runs the fuzz targets of a fuzz build (configured with -DKESU_FUZZ=ON) with
# AFL++ for a set time each, FUZZ_JOBS (default 2) at a time, at the lowest
# CPU priority so that other work on the machine goes first.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET...]     (default: every target)
#
# Findings land in BUILD_DIR/fuzz-findings/<target>/default/{crashes,hangs};
# the queue there is the grown corpus. A summary with the executions of each
# target is printed at the end. Copy every crash or hang, once fixed, into
# tests/fuzz/regressions/<target>/; grow corpus/<target>/ with the queue
# minimised by afl-cmin (-m none, the target binary as here).
set -eu

build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
jobs=${FUZZ_JOBS:-2}

if [ $# -gt 0 ]; then
  targets=$*
else
  targets=$(cd "$here" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
fi

# The sanitizers must abort (AFL++ sees only signals), report nothing it
# cannot use, and treat growth past 2 GiB as a finding (runaway memory).
export ASAN_OPTIONS="abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=0:malloc_limit_mb=2048:hard_rss_limit_mb=2048"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:symbolize=0"
# A second run continues from the findings of the first.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_AUTORESUME=1

# The home folders the targets make (tests/fuzz/fuzz_support.cpp) go here and
# are removed at the end: the engine kills its processes before they can.
base=/tmp
[ -w /dev/shm ] && base=/dev/shm
KESU_FUZZ_TMPDIR=$(mktemp -d "$base/kesu-fuzz-run.XXXXXX")
export KESU_FUZZ_TMPDIR
trap 'rm -rf "$KESU_FUZZ_TMPDIR"' EXIT
trap 'exit 1' INT TERM

run_one() {
  name=$1
  out="$build/fuzz-findings/$name"
  mkdir -p "$out"
  # -t: an input running over a second is a hang; -m none: ASan reserves
  # terabytes of address space, memory is bounded by the options above.
  nice -n 19 afl-fuzz -i "$here/corpus/$name" -o "$out" -V "$seconds" -t 1000 -m none \
    -- "$build/tests/fuzz/fuzz_$name" >"$out/afl.log" 2>&1 || echo "afl-fuzz for $name ended with an error; see $out/afl.log"
}

running=0
for name in $targets; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

printf '%-18s %12s %9s %8s %6s\n' target executions crashes hangs paths
for name in $targets; do
  stats="$build/fuzz-findings/$name/default/fuzzer_stats"
  [ -f "$stats" ] || { printf '%-18s (no statistics)\n' "$name"; continue; }
  value() { sed -n "s/^$1 *: *//p" "$stats"; }
  printf '%-18s %12s %9s %8s %6s\n' "$name" "$(value execs_done)" "$(value saved_crashes)" "$(value saved_hangs)" \
    "$(value corpus_count)"
done
