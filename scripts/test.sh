#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test in each preset given (default: release and asan).
# Usage: scripts/test.sh [PRESET...]   (a preset of CMakePresets.json that has a test preset)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release asan)
# A misspelt preset is named before anything is checked or built.
mapfile -t known < <(cmake --list-presets=test 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
for preset in "${presets[@]}"; do
    if ! printf '%s\n' "${known[@]}" | grep -qxF -- "$preset"; then
        echo "scripts/test.sh: unknown preset '$preset'; presets with tests: ${known[*]}" >&2
        exit 2
    fi
done
echo "== format: clang-format --dry-run on every tracked C and C++ file (scripts/check-format.sh)"
status=0
scripts/check-format.sh || status=1
export TZ=UTC LC_ALL=C
for preset in "${presets[@]}"; do
    echo "== build: $preset"
    scripts/build.sh "$preset"
    echo "== test: $preset"
    ctest --preset "$preset" -j "${RV_JOBS:-$(nproc)}" || status=1
done
exit $status
