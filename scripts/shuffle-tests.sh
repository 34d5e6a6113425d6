#!/usr/bin/env bash
# Runs every GoogleTest binary that CTest runs for a build whole, in an order shuffled by each seed given, as CTest
# runs its tests: in the test's working folder, with the environment of the build's test preset and of the test. A
# test that depends on what another left, or on what another cleared, fails in some order. Prints a table of binaries
# by seed and each failed test with the seed that replays it; exits 1 when any failed, 2 on a bad option or a build
# that is not there. Logs are kept in build/shuffle/<build>-<time>/ (--logs names another folder).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
Usage: scripts/shuffle-tests.sh [--seeds LIST] [--logs DIR] [--failures FILE] [PRESET...]
  --seeds LIST     comma-separated seeds of --gtest_random_seed, each from 1 to 99999 (default 1,2,3,4,5)
  --logs DIR       the logs go into DIR/<preset>, one per binary and seed (default build/shuffle/<preset>-<time>)
  --failures FILE  appends one line per failed test: preset, binary:test, "shuffled, seed N" (tab-separated)
  PRESET           a preset of CMakePresets.json whose build is made (default release)
EOF
}

seeds=1,2,3,4,5
logs=
failures=
presets=()
refuse() {
    echo "scripts/shuffle-tests.sh: $1" >&2
    usage | head -1 >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help)
        usage
        exit 0
        ;;
    --seeds | --logs | --failures)
        [ $# -ge 2 ] || refuse "$1 needs a value"
        declare "${1#--}=$2"
        shift 2
        ;;
    -*) refuse "unknown option '$1'" ;;
    *)
        presets+=("$1")
        shift
        ;;
    esac
done
[ ${#presets[@]} -gt 0 ] || presets=(release)
IFS=, read -ra seed_list <<<"$seeds"
[ ${#seed_list[@]} -gt 0 ] || refuse "--seeds names no seed"
for seed in "${seed_list[@]}"; do
    # 0 would take the time as its seed, which no failure could be replayed with.
    [[ $seed =~ ^[1-9][0-9]{0,4}$ ]] || refuse "a seed is a whole number from 1 to 99999, not '$seed'"
done
mapfile -t known < <(cmake --list-presets=test 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
for preset in "${presets[@]}"; do
    printf '%s\n' "${known[@]}" | grep -qxF -- "$preset" ||
        refuse "unknown preset '$preset'; presets with tests: ${known[*]}"
done
# A whole binary gets as long as CTest gives each of its tests, many times over; one that hangs still ends.
readonly binary_timeout=3600

# binaries PRESET - one line per GoogleTest binary that CTest runs: the binary, its working folder and its environment
# (the test preset's, then the test's own), tab-separated.
binaries() {
    # CTest's listing comes on descriptor 3, the program on the standard input.
    python3 - "$1" 3< <(ctest --preset "$1" --show-only=json-v1) <<'EOF'
import json, os, sys

preset_name = sys.argv[1]
presets = {p["name"]: p for p in json.load(open("CMakePresets.json"))["testPresets"]}

def environment(name):
    preset = presets[name]
    inherited = preset.get("inherits", [])
    values = {}
    for parent in [inherited] if isinstance(inherited, str) else inherited:
        values.update(environment(parent))
    values.update(preset.get("environment", {}))
    return values

variables = [f"{key}={value.replace('${sourceDir}', os.getcwd())}" for key, value in environment(preset_name).items()]
seen = set()
for test in json.load(os.fdopen(3))["tests"]:
    command = test.get("command", [])
    if not any(argument.startswith("--gtest_filter=") for argument in command) or command[0] in seen:
        continue
    seen.add(command[0])
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    own = properties.get("ENVIRONMENT", [])
    print("\t".join([command[0], properties.get("WORKING_DIRECTORY", os.getcwd())] + variables + own))
EOF
}

# The binary running, ended with the script: timeout runs it in a process group of its own, led by timeout, which
# passes the signal on to it and everything it started.
running=
stop() {
    [ -z "$running" ] || kill -TERM -- "-$running" 2>/dev/null || kill -TERM "$running" 2>/dev/null || true
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM HUP

status=0
for preset in "${presets[@]}"; do
    [ -d "build/$preset" ] || {
        echo "scripts/shuffle-tests.sh: build/$preset is not built; run scripts/build.sh $preset" >&2
        exit 2
    }
    mapfile -t runs < <(binaries "$preset")
    [ ${#runs[@]} -gt 0 ] || {
        echo "scripts/shuffle-tests.sh: CTest runs no GoogleTest binary in build/$preset" >&2
        exit 2
    }
    folder=${logs:+$logs/$preset}
    folder=${folder:-build/shuffle/$preset-$(date -u +%Y%m%dT%H%M%S)}
    mkdir -p "$folder"
    echo "== $preset: ${#runs[@]} binaries shuffled with seeds ${seeds}; logs in $folder"
    printf '%-20s' binary
    printf ' %7s' "${seed_list[@]}"
    echo
    for run in "${runs[@]}"; do
        IFS=$'\t' read -ra fields <<<"$run"
        binary=${fields[0]} directory=${fields[1]}
        name=${binary##*/}
        printf '%-20s' "$name"
        failed_tests=()
        for seed in "${seed_list[@]}"; do
            log="$folder/$name-$seed.log"
            outcome=pass
            printf 'replay: cd %q && env' "$directory" >"$log"
            printf ' %q' "${fields[@]:2}" "$binary" --gtest_shuffle "--gtest_random_seed=$seed" >>"$log"
            printf '\n' >>"$log"
            (cd "$directory" && exec env "${fields[@]:2}" timeout --kill-after=10 "$binary_timeout" "$binary" \
                --gtest_shuffle "--gtest_random_seed=$seed") >>"$log" 2>&1 &
            running=$!
            wait "$running" || outcome=FAIL
            running=
            printf ' %7s' "$outcome"
            [ "$outcome" = pass ] && continue
            status=1
            # GoogleTest names each failed test at the end; a run that ended before (a crash, the time-out) names none.
            mapfile -t named < <(sed -n 's/^\[  FAILED  \] \([^ ,]*\.[^ ,]*\).*/\1/p' "$log" | sort -u)
            [ ${#named[@]} -gt 0 ] || named=("(the run ended before naming a test; see $log)")
            for test in "${named[@]}"; do
                failed_tests+=("$test (seed $seed)")
                [ -z "$failures" ] ||
                    printf '%s\t%s:%s\tshuffled, seed %s\n' "$preset" "$name" "$test" "$seed" >>"$failures"
            done
        done
        echo
        for test in "${failed_tests[@]}"; do
            echo "    failed: $test"
        done
    done
done
if [ $status -eq 0 ]; then
    echo "every binary passed with every seed"
else
    echo "each log begins with the line that replays its run"
fi
exit $status
