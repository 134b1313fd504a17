#!/usr/bin/env bash
# Fails on a relative link of a Markdown file that does not resolve: a file
# or folder that is not there, or an anchor (#section) that no heading of the
# target makes. Links to other sites (http:, https:, mailto:) are not checked.
#
# usage: scripts/check_links.sh FILE.md|FOLDER...   (a folder: every .md in it, at any depth)
set -uo pipefail
if [ $# -eq 0 ]; then
    sed -n '2,6p' "$0" >&2
    exit 2
fi

# Every link target outside code, as LINE<tab>TARGET: inline links and
# images, and reference definitions. Fenced blocks and code spans are skipped.
link_targets() {
    awk '
        /^[ ]*(```|~~~)/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)
            if (match(line, /^[ ]*\[[^]]+\]:[ ]+[^ ]+/)) {
                target = substr(line, RSTART, RLENGTH)
                sub(/^[ ]*\[[^]]+\]:[ ]+/, "", target)
                print NR "\t" target
            }
            while (match(line, /\]\([^) ]+( "[^"]*")?\)/)) {
                target = substr(line, RSTART + 2, RLENGTH - 3)
                sub(/ ".*$/, "", target)
                print NR "\t" target
                line = substr(line, RSTART + RLENGTH)
            }
        }' "$1"
}

# The anchors the headings of a Markdown file make, one a line, as GitHub
# makes them: lower case, punctuation dropped, spaces to hyphens, a repeated
# one numbered (-1, -2, ...).
anchors_of() {
    awk '
        /^[ ]*(```|~~~)/ { fenced = !fenced; next }
        fenced { next }
        /^#+ / {
            text = $0
            sub(/^#+ +/, "", text)
            sub(/ +#+ *$/, "", text)
            text = tolower(text)
            gsub(/[^a-z0-9 _-]/, "", text)
            gsub(/ /, "-", text)
            if (text in seen) { print text "-" seen[text]; seen[text]++ } else { print text; seen[text] = 1 }
        }' "$1"
}

failures=0
check_file() {
    local file=$1 number target path anchor resolved
    while IFS=$'\t' read -r number target; do
        case "$target" in
        http:* | https:* | mailto:*) continue ;;
        esac
        path=${target%%#*}
        anchor=
        [ "$path" != "$target" ] && anchor=${target#*#}
        if [ -z "$path" ]; then
            resolved=$file
        else
            resolved=$(dirname "$file")/$path
        fi
        if [ ! -e "$resolved" ]; then
            echo "$file:$number: $target: no such file or folder" >&2
            failures=$((failures + 1))
            continue
        fi
        if [ -n "$anchor" ]; then
            if [ ! -f "$resolved" ] || [ "${resolved%.md}" = "$resolved" ]; then
                echo "$file:$number: $target: an anchor into a file that is not Markdown" >&2
                failures=$((failures + 1))
            elif ! anchors_of "$resolved" | grep -qxF -- "$anchor"; then
                echo "$file:$number: $target: no heading of $resolved makes #$anchor" >&2
                failures=$((failures + 1))
            fi
        fi
    done < <(link_targets "$file")
}

checked=0
for argument in "$@"; do
    if [ -d "$argument" ]; then
        while IFS= read -r file; do
            check_file "$file"
            checked=$((checked + 1))
        done < <(find "$argument" -name '*.md' -type f | sort)
    elif [ -f "$argument" ]; then
        check_file "$argument"
        checked=$((checked + 1))
    else
        echo "check_links: $argument is neither a file nor a folder" >&2
        failures=$((failures + 1))
    fi
done
if [ "$failures" -ne 0 ]; then
    echo "check_links: $failures relative links do not resolve" >&2
    exit 1
fi
echo "check_links: every relative link of $checked files resolves"
