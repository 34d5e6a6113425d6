#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ source differs from what clang-format makes of it with the
# repository's .clang-format. "scripts/check-format.sh --fix" formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${sources[@]}"
    exit 0
fi
mapfile -t unformatted < <(printf '%s\0' "${sources[@]}" |
    xargs -0 -n 8 -P "$(nproc)" sh -c 'for f; do clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh |
    sort)
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "Not formatted with .clang-format (run scripts/check-format.sh --fix):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
