#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers, runs every test;
# then builds the threaded tests with ThreadSanitizer and runs them, where any
# report fails the test (TV_TSAN_RUN=0 leaves that out).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
BUILD=${TV_TEST_BUILD:-build-test}
TSAN_BUILD=${TV_TSAN_BUILD:-build-tsan}
JOBS=${TV_JOBS:-$(nproc)}
# The sanitizer settings (leak checking with testing/lsan.supp) and the Qt
# platform come with each test from CTest, so a plain ctest gives the same.
# Two runs in one checkout share the build folder: the build and the listing
# of the tests (written into it on the first run after a build) take turns,
# so neither reads a half-written list; the tests themselves then run side by side.
# Configures one tree ($1) with the options ($3...), builds its targets ($2,
# empty: all), then lists its tests.
build_tree() {
  local dir=$1 targets=$2; shift 2
  mkdir -p "$dir"
  exec 9>"$dir/.test-lock"
  flock 9
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@"
  cmake --build "$dir" -j "$JOBS" ${targets:+--target $targets}
  (cd "$dir" && ctest -N >/dev/null)
  flock -u 9
  exec 9>&-
}
build_tree "$BUILD" "" -DTV_SANITIZE=ON -DTV_BUILD_TESTS=ON -DTV_BUILD_BENCHMARKS=ON
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 300 "$@")
if [ "${TV_TSAN_RUN:-1}" != 0 ]; then
  # The threaded tests and the programs they start.
  build_tree "$TSAN_BUILD" "common_lib common_drivers tvmain_core tvmain_config tvmain_cfgpages tvmain_link tvmain_alerts \
    tvmain_datalog tvmain_wifi tvmain_framework tvmain_screens TvMain TvWifi tvupdater_flash tvupdater_engine TvUpdater tvwifi_daemon" \
    -DTV_TSAN=ON -DTV_BUILD_TESTS=ON -DTV_BUILD_BENCHMARKS=OFF
  (cd "$TSAN_BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600 "$@")
fi
