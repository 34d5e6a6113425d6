#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test in each preset given (default: release and asan).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "== format"
status=0
scripts/check-format.sh || status=1
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release asan)
export TZ=UTC LC_ALL=C
for preset in "${presets[@]}"; do
    echo "== build: $preset"
    scripts/build.sh "$preset"
    echo "== test: $preset"
    ctest --preset "$preset" -j "${RV_JOBS:-$(nproc)}" || status=1
done
exit $status
