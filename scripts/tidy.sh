#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the system's own sources and the stand-ins, as the release
# build compiles them (its compile_commands.json; scripts/build.sh release makes it), on every core; non-zero on any
# finding. The tests, benchmarks and fuzz targets are left out: their headers would double the time.
set -euo pipefail
cd "$(dirname "$0")/.."
database=build/release
[ -f "$database/compile_commands.json" ] || { echo "No $database/compile_commands.json: run scripts/build.sh release"; exit 1; }
# The warning about GCC's flags that clang does not know is off.
echo "clang-tidy over the sources of $database/compile_commands.json"
run-clang-tidy -quiet -p "$database" -j "${RV_JOBS:-$(nproc)}" -extra-arg=-Wno-unknown-warning-option \
    "^$PWD/(?!build/)(?!.*/(tests|bench|fuzz)/)" >build/tidy.log 2>&1 || status=$?
sed 's/\x1b\[[0-9;]*m//g' build/tidy.log | grep -E ': (warning|error): ' | sort -u || true
if [ "${status:-0}" -ne 0 ]; then
    echo "clang-tidy findings (build/tidy.log has the details)"
    exit 1
fi
echo "No findings"
