#!/usr/bin/env bash
# Times setting up many users two ways in the same run: one nsfctl process per Person document and per mail file (what
# a set-up script did before nsfctl had the users command), and one "nsfctl users" call for the same users in a
# second installation. Prints both times and their ratio. The scratch folder is removed at the end.
# Usage: platform/domino/bench/users_bench.sh [BUILD_DIR [USERS]]   (defaults: build/release and 1000)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
count="${2:-1000}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Two installations with their own program directory (each has its own notes.ini).
for way in processes bulk; do
    mkdir -p "$scratch/$way"
    cp -a "$build/stage/prog" "$scratch/$way/prog"
    "$scratch/$way/prog/nsfctl" setup --prog "$scratch/$way/prog" --data "$scratch/$way/data" --server Mail1/Acme
done
for ((i = 0; i < count; i++)); do
    printf 'CN=User %d/O=Acme; user%d; user%d@acme.test; mail/user%d; %016X\n' "$i" "$i" "$i" "$i" $((0x100000000 + i))
done >"$scratch/users.txt"

now() { date +%s.%N; }

nsfctl="$scratch/processes/prog/nsfctl"
data="$scratch/processes/data"
start=$(now)
for ((i = 0; i < count; i++)); do
    "$nsfctl" person "$data/names.nsf" --fullname "CN=User $i/O=Acme" --fullname "User $i" --shortname "user$i" \
        --internet "user$i@acme.test" --mailfile "mail/user$i"
    "$nsfctl" create "$data/mail/user$i.nsf" --replica "$(printf '%016X' $((0x100000000 + i)))"
done
processes=$(echo "$(now) - $start" | bc)

start=$(now)
"$scratch/bulk/prog/nsfctl" users "$scratch/bulk/data/names.nsf" "$scratch/users.txt" >/dev/null
bulk=$(echo "$(now) - $start" | bc)

for way in processes bulk; do
    made=$(find "$scratch/$way/data/mail" -name '*.nsf' | wc -l)
    [ "$made" -eq "$count" ] || { echo "$way: $made mail files instead of $count" >&2; exit 1; }
done
printf 'users: %d\none process per Person document and mail file: %.2f s\nnsfctl users: %.2f s\nratio: %.1fx\n' \
    "$count" "$processes" "$bulk" "$(echo "$processes / $bulk" | bc -l)"
