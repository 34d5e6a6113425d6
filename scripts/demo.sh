#!/usr/bin/env bash
# Installs what is needed, builds the system and its stand-ins, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
if [ -x tests/e2e/demo.sh ]; then
    exec tests/e2e/demo.sh build/release
fi
echo "Built into build/release/stage/prog."
