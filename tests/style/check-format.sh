#!/bin/sh
# check-format.sh SOURCE_DIR: every C++ file of the tree is as clang-format makes it with
# the tree's .clang-format; names the files that are not, and how to fix them.
set -eu
cd "$1"
if ! command -v clang-format >/dev/null; then
    echo "clang-format est absent : ./scripts/deps.sh --test l'installe" >&2
    exit 1
fi
files=$(find bench platform src tests tools \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
# One clang-format for all files: it names each file it would change in its errors.
# shellcheck disable=SC2086
if ! out=$(clang-format --style=file --dry-run --Werror $files 2>&1); then
    bad=$(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
    if [ -z "$bad" ]; then
        printf '%s\n' "$out" >&2
        exit 1
    fi
    echo "not in the house style (clang-format -i --style=file FILE):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "$(echo "$files" | wc -l) files in the house style"
