#!/usr/bin/env bash
# Runs the demo: a stand-in server with the SMTP extension and the mail-file hook receives a clean message, the GTUBE
# test message and a message from a black-listed sender; the demo prints where each one ended and the counters.
# Usage: tests/e2e/demo.sh [BUILD_DIR [DEMO_DIR]]   (defaults: build/release and demo/ at the repository root)
# With RV_DEMO_CHECK=full (or smtp, for a build without the hook library) it also checks the outcomes and exits non-zero when one differs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/release}"
folder="${2:-$root/demo}"
args=("$build" "$folder")
if [ -n "${RV_DEMO_CHECK:-}" ]; then
    args+=(--check "$RV_DEMO_CHECK")
fi
PYTHONPATH="$root/tests/support${PYTHONPATH:+:$PYTHONPATH}" exec python3 "$here/demo.py" "${args[@]}"
