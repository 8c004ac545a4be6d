#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) in build-fuzz/ and runs each
# for a while, starting from its seeds in fuzz/corpus/.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#   RIZAZO_FUZZ_RUNS=10000000 scripts/fuzz.sh 0 [target ...]   # a number of inputs instead
#
# A target's inputs accumulate in build-fuzz/fuzz-corpus/<target>/ (the seeds are copied
# in before every run), so longer runs build on shorter ones. An input that crashes,
# leaks, hits undefined behaviour or runs over the time limit is kept in
# build-fuzz/fuzz-crashes/<target>/ and the script fails after running the others.
# Reproduce one with: build-fuzz/fuzz/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${RIZAZO_FUZZ_BUILD:-build-fuzz}
jobs=${RIZAZO_FUZZ_JOBS:-2}
# A count of inputs per target; with 0 seconds it alone ends a run.
runs_limit=${RIZAZO_FUZZ_RUNS:--1}

bash scripts/install-deps.sh
# The server target keeps its SQLite store in the temporary folder: in memory where the
# machine has one, so that the store's syncs to disk do not set the pace.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
# Clones in other folders (CI, worktrees) share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Recording the call stack of every allocation took two thirds of the time of the targets
# that allocate much (subtitles: 1,600 against 4,700 inputs/s). It only feeds the reports:
# the checks stay the same, and replaying a kept input (below) gives the full stacks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}

start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DRIZAZO_BUILD_FUZZERS=ON -DRIZAZO_BUILD_TESTS=OFF -DRIZAZO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs"
echo "fuzz: built in $(($(date +%s) - start)) s"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

dict_for() {
  case $1 in
  fuzz_http_request) echo fuzz/dict/http.dict ;;
  fuzz_multipart) echo fuzz/dict/multipart.dict ;;
  fuzz_subtitles) echo fuzz/dict/subtitles.dict ;;
  *) echo fuzz/dict/json.dict ;;
  esac
}

failed=()
summary=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  [ -x "$binary" ] || { echo "fuzz: no such target: $target" >&2; exit 2; }
  corpus="$build/fuzz-corpus/$target"
  crashes="$build/fuzz-crashes/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  cp fuzz/corpus/"$target"/* "$corpus"/
  if [ "$runs_limit" -ge 0 ]; then
    echo "fuzz: $target for $runs_limit inputs (time limit: ${seconds} s, 0 for none)"
  else
    echo "fuzz: $target for $seconds s"
  fi
  status=0
  # -timeout: one input running this long counts as a hang. Inputs stay small enough
  # for the parsers' own limits to be reached with a few repeated blocks.
  "$binary" "$corpus" -dict="$(dict_for "$target")" -max_total_time="$seconds" -runs="$runs_limit" -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 -artifact_prefix="$crashes/" \
    >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    summary+=("$target: FAILED after ${runs:-?} executions (see $log and $crashes/)")
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 >&2 || true
  else
    summary+=("$target: ${runs:-?} executions (${speed:-?}/s), no crash")
  fi
done

echo "fuzz: done in $(($(date +%s) - start)) s"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}" >&2
  exit 1
fi
