#!/usr/bin/env bash
# The flake hunt: the whole suite, round after round, on a few cores beside a busy loop pinned to each of them, in each
# build given; after each whole run the quick threaded and the end-to-end tests run again until they fail or pass N
# times, and every GoogleTest binary runs whole in an order shuffled by a new seed each round (scripts/shuffle-tests.sh,
# the seed printed so that a failure can be replayed). Prints each test that failed with the number of runs it failed
# in, and exits 1 when any did (2 on a bad option or a failed build). Its load and its tests end with it, also when it
# is interrupted. Logs are kept in build/hunt/<cores>-<time>/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
Usage: scripts/hunt-flakes.sh [--cores LIST] [--builds LIST] [--rounds N] [--repeat N] [--load N]
  --cores LIST   the cores everything runs on, as taskset takes them (default 0,1)
  --builds LIST  comma-separated presets, each built and tested in every round (default release,asan)
  --rounds N     whole runs of the suite per build (default 5)
  --repeat N     after each whole run, the quick threaded and the end-to-end tests again with until-fail:N
                 (default 3; 0 runs the whole suite alone)
  --load N       busy loops pinned to each core beside the tests (default 1)
EOF
}

cores=0,1
builds=release,asan
rounds=5
repeat=3
load=1
refuse() {
    echo "scripts/hunt-flakes.sh: $1" >&2
    usage | head -1 >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help)
        usage
        exit 0
        ;;
    --cores | --builds | --rounds | --repeat | --load)
        [ $# -ge 2 ] || refuse "$1 needs a value"
        declare "${1#--}=$2"
        shift 2
        ;;
    *) refuse "unknown argument '$1'" ;;
    esac
done
for number in rounds repeat load; do
    [[ ${!number} =~ ^[1-9][0-9]{0,3}$ ]] || [[ $number == repeat && ${!number} == 0 ]] ||
        refuse "--$number must be a whole number from 1 to 9999, not '${!number}'"
done
[[ $cores =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || refuse "--cores must be a list such as 0,1 or 2-3, not '$cores'"
# Each core of the list once, ranges opened, for the busy loops and the number of parallel jobs.
core_list=()
IFS=, read -ra parts <<<"$cores"
for part in "${parts[@]}"; do
    first=${part%-*} last=${part#*-}
    [ "$first" -le "$last" ] || refuse "--cores range '$part' runs backwards"
    for ((core = first; core <= last; core++)); do
        printf '%s\n' "${core_list[@]}" | grep -qx "$core" || core_list+=("$core")
    done
done
taskset -c "$cores" true 2>/dev/null || refuse "--cores '$cores' names a core this machine does not offer"
jobs=${#core_list[@]}
mapfile -t known < <(cmake --list-presets=test 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
IFS=, read -ra build_list <<<"$builds"
[ ${#build_list[@]} -gt 0 ] || refuse "--builds names no preset"
for build in "${build_list[@]}"; do
    printf '%s\n' "${known[@]}" | grep -qxF -- "$build" || refuse "unknown preset '$build'; presets with tests: ${known[*]}"
done

# The threaded tests: every suite of a test source that starts a thread or a loopback server (which serves from a
# thread of its own), found anew each time so that a new such test is hunted without a list to keep.
mapfile -t threaded_suites < <(git ls-files '*/tests/*.cpp' |
    xargs grep -lE 'std::(thread|jthread|async)\b|LoopbackHttpServer|UnansweringListener' |
    xargs grep -ohE '^TEST(_F|_P)?\( *[A-Za-z0-9_]+' | sed -E 's/.*\( *//' | sort -u)
[ ${#threaded_suites[@]} -gt 0 ] || refuse "no test source starts a thread; run it from a checkout of the tree"
threaded_regex="(^|/)($(
    IFS='|'
    echo "${threaded_suites[*]}"
))\\."

logs="build/hunt/${cores//,/_}-$(date -u +%Y%m%dT%H%M%S)"
mkdir -p "$logs"
failures="$logs/failures.tsv" # one line per failed test and run: build, test, how it failed
: >"$failures"

# What the hunt started, ended by its ids: the busy loops and the process group of the running build or ctest.
load_pids=()
group=
cleanup() {
    trap - EXIT INT TERM HUP
    if [ -n "$group" ]; then
        kill -TERM -- "-$group" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 -- "-$group" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$group" 2>/dev/null || true
    fi
    for pid in "${load_pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM HUP

# Each child dies with the hunt even when the hunt is killed outright (setpriv's parent-death signal).
guard=()
command -v setpriv >/dev/null && guard=(setpriv --pdeathsig KILL)
for core in "${core_list[@]}"; do
    for ((n = 0; n < load; n++)); do
        "${guard[@]}" taskset -c "$core" bash -c 'while :; do :; done' &
        load_pids+=($!)
    done
done

# on_cores LOG COMMAND... - the command on the cores, its output in LOG, in a process group of its own, so that an
# interrupt ends it and everything it started (waited for in the background, so that the traps run at once).
on_cores() {
    local log=$1
    shift
    setsid "${guard[@]}" taskset -c "$cores" "$@" >"$log" 2>&1 &
    group=$!
    local status=0
    wait "$group" || status=$?
    group=
    return $status
}

# run_ctest LOG BUILD ARGS... - one ctest of the build; its failed tests go to the failures file. Fails when one did.
run_ctest() {
    local log=$1 build=$2
    shift 2
    local status=0
    on_cores "$log" ctest --preset "$build" -j "$jobs" "$@" || status=$?
    # ctest lists them as "  488 - host.e2e.StartFailures (Failed)", labels may follow.
    local failed
    failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" |
        sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(([^)]*)\).*/\1\t\2/p')
    if [ -n "$failed" ]; then
        sed "s/^/$build\t/" <<<"$failed" >>"$failures"
    elif [ "$status" -ne 0 ]; then
        # A ctest that ended without naming a test (killed, or it could not run) counts as a failure of its own.
        printf '%s\tctest:%s\tended with status %d naming no test\n' "$build" "${log##*/}" "$status" >>"$failures"
    fi
    return $status
}

export TZ=UTC LC_ALL=C RV_JOBS=$jobs
again="the quick threaded and the end-to-end tests again until-fail:${repeat}"
[ "$repeat" -gt 0 ] || again="no test again"
echo "flake hunt: ${rounds} round(s) of ${builds} on cores ${cores}, ${load} busy loop(s) per core; ${again};" \
    "logs in ${logs}"
# hold BUILD - waits until no other hunt builds or tests that build, then holds it until let_go: the end-to-end tests
# of a build check that no server of that build is left, and a build under a running test would change its programs.
lock=
hold() {
    exec {lock}>"build/hunt/$1.lock"
    on_cores /dev/null flock "$lock"
}
let_go() {
    exec {lock}>&-
}

for build in "${build_list[@]}"; do
    echo "== build: $build (RV_JOBS=$jobs on cores $cores)"
    hold "$build"
    if ! on_cores "$logs/build-$build.log" scripts/build.sh "$build"; then
        echo "scripts/hunt-flakes.sh: the $build build failed; see $logs/build-$build.log" >&2
        exit 2
    fi
    let_go
done
for ((round = 1; round <= rounds; round++)); do
    for build in "${build_list[@]}"; do
        hold "$build"
        start=$SECONDS
        outcome=passed
        run_ctest "$logs/$build-$round-whole.log" "$build" || outcome=failed
        outcome="whole run $outcome"
        if [ "$repeat" -gt 0 ]; then
            # The slow tests (a rate or a deadline over minutes) run in each whole run, not again.
            threaded=passed e2e=passed
            run_ctest "$logs/$build-$round-threaded.log" "$build" -R "$threaded_regex" -LE slow \
                --repeat "until-fail:$repeat" || threaded=failed
            run_ctest "$logs/$build-$round-e2e.log" "$build" -L e2e --repeat "until-fail:$repeat" || e2e=failed
            outcome="$outcome, threaded $threaded, end-to-end $e2e"
        fi
        # Each binary whole, in an order no earlier round tried; its failed tests go to the failures file themselves.
        seed=$((RANDOM + 1))
        shuffled=passed shuffle_status=0
        on_cores "$logs/$build-$round-shuffled.log" scripts/shuffle-tests.sh --seeds "$seed" \
            --logs "$logs/shuffled-$round" --failures "$failures" "$build" || shuffle_status=$?
        if [ "$shuffle_status" -ne 0 ]; then
            shuffled=failed
            [ "$shuffle_status" -eq 1 ] ||
                printf '%s\tshuffle:%s\tended with status %d naming no test\n' "$build" "$round" "$shuffle_status" \
                    >>"$failures"
        fi
        outcome="$outcome, shuffled with seed $seed $shuffled"
        let_go
        echo "round $round $build: $outcome ($((SECONDS - start)) s)"
    done
done

if [ ! -s "$failures" ]; then
    echo "no test failed in ${rounds} round(s) of ${builds}"
    exit 0
fi
echo "failed (runs it failed in, build, test, how):"
sort "$failures" | uniq -c | sort -rn | while read -r count build test how; do
    printf '%6d  %-8s %s (%s)\n' "$count" "$build" "$test" "$how"
done
exit 1
