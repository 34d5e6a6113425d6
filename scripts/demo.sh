#!/usr/bin/env bash
# Installs what is needed, builds the programs, libraries and template the demo uses (not the tests and benchmarks)
# and runs the demo in demo/ at the repository root. An existing demo/ (the installation a previous run left for
# reading) is kept unless --replace is given.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
    cat <<'TEXT'
Usage: scripts/demo.sh [--replace] [--dir DIR]
Builds what the demo needs into build/release and runs the demo: a stand-in mail server receives a clean message,
the GTUBE test message and a message from a black-listed sender; the demo prints where each one ended and the
counters, then stops the server. The installation stays in the folder for reading.
  --dir DIR   run the demo in DIR instead of demo/
  --replace   remove an existing demo folder first (without it an existing folder is kept and the demo stops)
  --help      this text
TEXT
}
folder=demo
replace=0
while [ $# -gt 0 ]; do
    case "$1" in
        --help | -h) usage; exit 0 ;;
        --replace) replace=1 ;;
        --dir)
            [ $# -ge 2 ] || { echo "scripts/demo.sh: --dir needs a folder" >&2; exit 2; }
            folder="$2"
            shift ;;
        *) echo "scripts/demo.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
    shift
done
if [ -e "$folder" ] && [ "$replace" -eq 0 ]; then
    echo "scripts/demo.sh: $folder exists (a previous demo's installation); it is kept." >&2
    echo "Run scripts/demo.sh --replace to remove it and run the demo again, or --dir DIR for another folder." >&2
    exit 1
fi
scripts/install-deps.sh
# The server and its tasks, the add-on's libraries and add-in task, the tools the demo calls, the stand-in
# libraries they load, the configuration template and the program directory's Windows-named links.
targets=(nserver nsmtp nrouter nnotes win rvkit rvsmtp rvrouter nrvjobs nsfctl rvmkconf rvremote template_ntf
         stage_links)
cmake --preset release >/dev/null
cmake --build --preset release -j "${RV_JOBS:-$(nproc)}" --target "${targets[@]}"
rm -rf "$folder"
exec tests/e2e/demo.sh build/release "$folder"
