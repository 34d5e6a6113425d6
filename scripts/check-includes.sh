#!/usr/bin/env bash
# Fails, naming each file and include, when one deliverable includes a header of another: smtp/, router/,
# scheduler/ and each program folder tools/<tool>/ build on the floors below them (platform stand-ins, quarto/,
# common/, import/, tools/frame/, test support), never on each other; nor does a floor (common/, import/, quarto/)
# include a deliverable. What two deliverables share moves down to a floor.
set -euo pipefail
cd "$(dirname "$0")/.."
shared_tools=" frame testing "  # folders under tools/ that are floors, not programs
deliverables="smtp router scheduler"
for dir in tools/*/; do
    tool=${dir%/}
    [[ $shared_tools == *" ${tool#tools/} "* ]] || deliverables+=" $tool"
done
floors="common import quarto"
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
    awk -v deliverables="$deliverables" -v floors="$floors" '
        function owner(path,   i) {
            for (i = 1; i <= n; i++)
                if (index(path, names[i] "/") == 1) return names[i]
            return ""
        }
        BEGIN {
            n = split(deliverables " " floors, names, " ")
            split(deliverables, list, " ")
            for (i in list) deliverable[list[i]] = 1
        }
        {
            split($0, parts, ":")
            file = parts[1]; line = parts[2]
            header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
            from = owner(file); to = owner(header)
            if (from != "" && to != "" && from != to && (to in deliverable)) {
                print file ":" line ": includes " header " of " to "/"
                bad = 1
            }
        }
        END {
            if (bad) {
                print "A header of one deliverable is included by another: move what they share to a floor."
                exit 1
            }
        }'
