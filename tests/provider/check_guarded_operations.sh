#!/usr/bin/env bash
# Fails when an operation of the provider interface is not a guarded one-liner
# in src/provider/provider_operations.cpp, is defined anywhere else, or when a
# provider step calls an interface operation (whose guard would swallow the
# step's failure). Usage: check_guarded_operations.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: check_guarded_operations.sh SOURCE_DIR}
headers=("$source_dir/include/splitrun/settings_provider.hpp" "$source_dir/include/splitrun/settings_status.hpp")
operations_file=$source_dir/src/provider/provider_operations.cpp
status=0

# The names of the interface's virtual operations, query_interface included.
names=$(awk '/^class (IQvBaseInterface|settings_provider |settings_status )/ { inside = 1 } inside && /^};/ { inside = 0 }
             inside' "${headers[@]}" |
        grep -oE 'virtual [^(]*[ *&]([a-z_]+)\(' | sed -E 's/.*[ *&]([a-z_]+)\($/\1/' | sort -u)
[ -n "$names" ] || { echo "no operations found in ${headers[*]}" >&2; exit 1; }
alternation=$(echo "$names" | paste -sd'|')

# Every definition in the operations file: its body's first statement must
# hand the work to guarded().
awk -v names="$alternation" '
    BEGIN { pattern = "settings_provider_impl::(" names ")\\(" }
    $0 ~ "^[^ /].*" pattern { name = $0; sub(".*settings_provider_impl::", "", name); sub("\\(.*", "", name);
                             in_signature = 1; seen[name] = 1 }
    in_signature && /\{ *$/ { in_signature = 0; expect_body = 1; next }
    expect_body && NF > 0 {
        expect_body = 0
        if ($0 !~ /^ *(return )?guarded\(/) { printf "%s:%d: %s does not run its body through guarded()\n", FILENAME, FNR, name; bad = 1 }
    }
    END {
        n = split(names, all, "|")
        for (i = 1; i <= n; i++) if (!(all[i] in seen)) { printf "%s: %s is not defined here\n", FILENAME, all[i]; bad = 1 }
        exit bad
    }' "$operations_file" || status=1

# No other file defines an operation, and no step calls one unqualified.
for file in "$source_dir"/src/provider/*.cpp; do
    [ "$file" = "$operations_file" ] && continue
    if grep -nE "settings_provider_impl::($alternation)\(" "$file"; then
        echo "$file: defines an interface operation outside $operations_file" >&2
        status=1
    fi
    if grep -vE '^\s*//' "$file" | grep -nE "(^|[^.>:_a-zA-Z0-9])($alternation)\(" ; then
        echo "$file: a step calls an interface operation; call the step behind it instead" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "every interface operation is a guarded one-liner"
exit $status
