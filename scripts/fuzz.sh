#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for SECONDS.
#   scripts/fuzz.sh SECONDS [target...]     (no target: all of them)
# Corpora: fuzz/corpus/<target>/ (read); new finds go to the scratch folder
# $TV_FUZZ_WORK/<target>/ (default <build>/fuzz-work), not into git. A crash or
# hang is written as $TV_FUZZ_WORK/<target>/crash-* etc.; add it to the corpus
# once mended. With TV_FUZZ_JOBS=N (default 4) that many targets run at once.
# Merge the finds into the corpus (kept small): scripts/fuzz.sh merge [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
TOP=$(pwd)
BUILD=${TV_FUZZ_BUILD:-build-fuzz}
WORK=${TV_FUZZ_WORK:-$TOP/$BUILD/fuzz-work}
JOBS=${TV_FUZZ_JOBS:-4}

usage() { echo "usage: $0 SECONDS|merge [target...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
MODE=$1; shift
if [ "$MODE" != merge ] && ! [[ "$MODE" =~ ^[0-9]+$ ]]; then usage; fi

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTV_FUZZ=ON -DTV_SANITIZE=OFF -DTV_BUILD_TESTS=ON -DTV_BUILD_BENCHMARKS=OFF >/dev/null

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do TARGETS+=("$(basename "$d")"); done
fi
cmake --build "$BUILD" --target "${TARGETS[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

run_one() {
  local t=$1 secs=$2
  local out="$WORK/$t"
  mkdir -p "$out/new"
  local rc=0
  (cd "$out" && "$TOP/$BUILD/fuzz/fuzz_$t" -max_total_time="$secs" -timeout=30 -max_len=4096 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$out/" \
      "$out/new" "$TOP/fuzz/corpus/$t" >"$out/log.txt" 2>&1) || rc=$?
  local execs; execs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$out/log.txt" | tail -1 | grep -o '[0-9]*$' || true)
  local found; found=$(ls "$out" | grep -cE '^(crash|timeout|leak|oom|slow-unit)-' || true)
  printf '%-16s rc=%-3s executions=%-10s findings=%s\n' "$t" "$rc" "${execs:-?}" "$found"
  return 0
}

merge_one() {
  local t=$1
  local out="$WORK/$t"
  [ -d "$out/new" ] || { echo "$t: nothing found yet"; return 0; }
  local tmp; tmp=$(mktemp -d)
  # Edges only, not hit counts: a few dozen files, so the replay stays quick.
  (cd "$out" && "$TOP/$BUILD/fuzz/fuzz_$t" -merge=1 -use_counters=0 -timeout=30 -max_len=4096 "$tmp" \
      "$TOP/fuzz/corpus/$t" "$out/new" >"$out/merge.txt" 2>&1)
  # Keep the seeds and every kept crash or hang; the rest becomes the merged set.
  find "$TOP/fuzz/corpus/$t" -type f ! -name 'seed-*' ! -name 'crash-*' ! -name 'timeout-*' -delete
  declare -A have=()
  for f in "$TOP/fuzz/corpus/$t"/*; do
    [ -e "$f" ] && have[$(sha1sum <"$f" | cut -c1-40)]=1
  done
  # At most KEEP of the merged finds, the largest first (they reach the most).
  local kept=0
  for f in $(ls -S "$tmp"); do
    [ "$kept" -lt "${TV_FUZZ_KEEP:-50}" ] || break
    local h; h=$(sha1sum <"$tmp/$f" | cut -c1-40)
    [ -z "${have[$h]:-}" ] || continue
    cp "$tmp/$f" "$TOP/fuzz/corpus/$t/${h:0:16}"
    kept=$((kept + 1))
  done
  rm -rf "$tmp"
  echo "$t: $(ls "$TOP/fuzz/corpus/$t" | wc -l) corpus files"
}

if [ "$MODE" = merge ]; then
  for t in "${TARGETS[@]}"; do merge_one "$t"; done
  exit 0
fi

running=0
for t in "${TARGETS[@]}"; do
  run_one "$t" "$MODE" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
