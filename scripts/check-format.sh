#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ source differs from what clang-format makes of it with the
# repository's .clang-format. "scripts/check-format.sh --fix" formats them instead.
# The files go to clang-format in batches, one process per batch and one batch per core at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
batch=64
mapfile -t sources < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
    echo "Formatting ${#sources[@]} files with clang-format"
    printf '%s\0' "${sources[@]}" | xargs -0 -n "$batch" -P "$(nproc)" clang-format -i
    exit 0
fi
echo "Checking the format of ${#sources[@]} files with clang-format"
# With --dry-run each file that differs gets a diagnostic "FILE:LINE:COLUMN: warning: code should be
# clang-formatted"; the file names are taken from those lines. Any other failure of clang-format fails the check.
if ! report=$(printf '%s\0' "${sources[@]}" |
    xargs -0 -n "$batch" -P "$(nproc)" clang-format --dry-run --ferror-limit=1 2>&1); then
    printf '%s\n' "$report"
    echo "clang-format failed"
    exit 1
fi
mapfile -t unformatted < <(printf '%s\n' "$report" |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*$/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "Not formatted with .clang-format (run scripts/check-format.sh --fix):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "All formatted"
