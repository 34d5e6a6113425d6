#!/usr/bin/env bash
# check-includes.sh [TREE] - the layer order of the code, checked on every #include of the tree's C and C++ files
# (the files git tracks or would track; TREE is the repository by default).
#
# Each include is resolved as the compiler finds it (the including file's folder, the tree's root, the stand-ins'
# include folders) and both files are placed in their layer; an include that names no file of the tree is a system
# header and passes. A layer includes itself and the layers its rule below names, nothing else: the stand-ins at the
# bottom, the server stand-in beside the product and never including it, quarto/, common/, import/ (for the add-in
# task and rvhealth only), the deliverables, tools/frame for the tools; tests/support beside the floors (no
# deliverable in it), and tests/<folder> above everything, for tests of the system as a whole.
#
# A folder's tests/, bench/ and fuzz/ are test code: they include what their folder may, their folder's own code and
# tests/support, but not the test code of another folder (a helper that a second folder needs moves to
# tests/support). Product code never includes test code. Prints each offending include as file:line with the rule it
# breaks and exits 1; a file in a folder that has no layer is an offence of its own.
set -euo pipefail
tree=${1:-"$(dirname "$0")/.."}
cd "$tree"

# layer|what it may include besides itself; tools/* and tests/* stand for every folder there without a line of its own.
platform="platform/win platform/domino platform/rvkit"
below_deliverables="common quarto $platform"
rules="
platform/support|
platform/win|platform/support
platform/domino|platform/support
platform/rvkit|platform/support
platform/host|platform/domino platform/support
quarto|platform/win
common|quarto $platform
import|$below_deliverables
smtp|$below_deliverables
router|$below_deliverables
scheduler|import $below_deliverables
tools/frame|$below_deliverables
tools/rvhealth|import tools/frame $below_deliverables
tools/*|tools/frame $below_deliverables
tests/support|import $below_deliverables
tests/*|tests/support smtp router scheduler tools/* import $below_deliverables
"
# Where the compiler looks after the including file's folder and the tree's root (the build's include folders).
include_dirs="platform/domino/include platform/win/include platform/rvkit/include platform/support/include
platform/host/common"

sources=(-- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
git ls-files -co --exclude-standard >/dev/null # not a git work tree: say so and stop here
includes=$(git grep -n --untracked -I -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${sources[@]}" ||
    [[ $? == 1 ]])
[[ -n $includes ]] || exit 0

awk -v rules="$rules" -v include_dirs="$include_dirs" '
    # The path with "." and ".." taken out; "" when it climbs above the root.
    function normal(path,   parts, kept, n, i, k, out) {
        n = split(path, parts, "/"); k = 0
        for (i = 1; i <= n; i++) {
            if (parts[i] == "" || parts[i] == ".") continue
            if (parts[i] == "..") { if (k == 0) return ""; k--; continue }
            kept[++k] = parts[i]
        }
        out = kept[1]
        for (i = 2; i <= k; i++) out = out "/" kept[i]
        return out
    }
    function folder(path) { return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : "" }
    # The file of the tree that the include names; "" for a system header.
    function resolve(file, header, quoted,   candidate, i) {
        if (quoted) {
            candidate = normal(folder(file) "/" header)
            if (candidate in exists) return candidate
        }
        candidate = normal(header)
        if (candidate in exists) return candidate
        for (i = 1; i <= ndirs; i++) {
            candidate = normal(dirs[i] "/" header)
            if (candidate in exists) return candidate
        }
        return ""
    }
    # The layer of a path: platform/<part>, tools/<tool>, tests/<folder> or the top folder; "" for none.
    function layer(path,   parts, n) {
        n = split(path, parts, "/")
        if (parts[1] == "platform" || parts[1] == "tools" || parts[1] == "tests")
            return n > 2 ? parts[1] "/" parts[2] : ""
        return n > 1 ? parts[1] : ""
    }
    function is_test(path, in_layer,   rest) {
        if (in_layer ~ /^tests\//) return 1
        rest = substr(path, length(in_layer) + 2)
        return rest ~ /^(tests|bench|fuzz)\//
    }
    # The rule of a layer: its own line, else the line of its kind (tools/*, tests/*); "-" for a layer with none.
    function rule_of(name,   kind) {
        if (name in rule) return name
        kind = name; sub(/\/.*/, "/*", kind)
        return (name != "" && kind in rule) ? kind : "-"
    }
    function may_include(from, to,   words, n, i) {
        n = split(rule[rule_of(from)], words, " ")
        for (i = 1; i <= n; i++) {
            if (words[i] == to) return 1
            if (words[i] ~ /\/\*$/ && index(to, substr(words[i], 1, length(words[i]) - 1)) == 1) return 1
        }
        return 0
    }
    # "<what it includes> only" or "nothing of the tree", in words.
    function may(name,   text) {
        text = rule[rule_of(name)]
        gsub(/ /, ", ", text)
        return text == "" ? "nothing of the tree" : text " only"
    }
    function offend(place, header, why) {
        print place ": #include " header ": " why
        bad++
    }
    BEGIN {
        nrules = split(rules, lines, "\n")
        for (i = 1; i <= nrules; i++) {
            if (lines[i] == "") continue
            split(lines[i], pair, "|"); rule[pair[1]] = pair[2]
        }
        ndirs = split(include_dirs, dirs, /[ \n]+/)
    }
    FILENAME == "-" { exists[$0] = 1; next }
    {
        # file:line:text; the text may hold colons of its own.
        file = $0; sub(/:.*/, "", file)
        rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
        text = substr(rest, length(line) + 2)
        quoted = text ~ /include[[:space:]]*"/
        header = text; sub(/^[^<"]*[<"]/, "", header); sub(/[>"].*/, "", header)
        shown = quoted ? "\"" header "\"" : "<" header ">"
        target = resolve(file, header, quoted)
        if (target == "") next
        place = file ":" line
        from = layer(file); to = layer(target)
        if (rule_of(from) == "-") { offend(place, shown, file " lies in no layer of the order"); next }
        if (rule_of(to) == "-") { offend(place, shown, target " lies in no layer of the order"); next }
        from_test = is_test(file, from); to_test = is_test(target, to)
        if (to_test && !from_test) {
            offend(place, shown, "product code never includes test code (" target ")")
        } else if (to_test && from != to && to != "tests/support") {
            offend(place, shown, "a test may include the test code of its own folder and tests/support only, not " \
                   target " (a helper that a second folder needs moves to tests/support)")
        } else if (from != to && !(from_test && to == "tests/support") && !may_include(from, to)) {
            who = from "/ may include "
            if (from_test && from !~ /^tests\//)
                who = "the tests of " from "/ may include " from "/, tests/support and "
            offend(place, shown, who may(from) ", not " to "/")
        }
    }
    END {
        if (bad) {
            print bad " include(s) against the layer order (scripts/check-includes.sh lists it)"
            exit 1
        }
    }' - <(printf '%s\n' "$includes") < <(git ls-files -co --exclude-standard)
