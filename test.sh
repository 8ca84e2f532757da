#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers, runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
BUILD=${TV_TEST_BUILD:-build-test}
JOBS=${TV_JOBS:-$(nproc)}
# The sanitizer settings (leak checking with testing/lsan.supp) and the Qt
# platform come with each test from CTest, so a plain ctest gives the same.
# Two runs in one checkout share the build folder: the build and the listing
# of the tests (written into it on the first run after a build) take turns,
# so neither reads a half-written list; the tests themselves then run side by side.
mkdir -p "$BUILD"
exec 9>"$BUILD/.test-lock"
flock 9
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON -DTV_BUILD_TESTS=ON -DTV_BUILD_BENCHMARKS=ON
cmake --build "$BUILD" -j "$JOBS"
(cd "$BUILD" && ctest -N >/dev/null)
flock -u 9
exec 9>&-
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 300 "$@"
