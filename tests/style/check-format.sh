#!/bin/sh
# check-format.sh SOURCE_DIR: every C++ file of the tree is as clang-format makes it with
# the tree's .clang-format; names the files that are not, and how to fix them.
set -eu
cd "$1"
if ! command -v clang-format >/dev/null; then
    echo "clang-format is missing: ./scripts/deps.sh --test installs it" >&2
    exit 1
fi
files=$(find bench platform src tests tools \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
bad=""
for f in $files; do
    clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "not in the house style (clang-format -i --style=file FILE):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "$(echo "$files" | wc -l) files in the house style"
