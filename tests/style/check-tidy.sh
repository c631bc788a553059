#!/bin/sh
# check-tidy.sh SOURCE_DIR BUILD_DIR: clang-tidy finds nothing, with the tree's
# .clang-tidy, in the project's own .cpp files as the build compiles them
# (BUILD_DIR/compile_commands.json) of the program, its platform layers and its build
# tools, headers of the tree included. One compiled file a run (a unity build's file
# holds a few sources, which are then read with their headers once), on every core.
# KALDO_TIDY_JOBS sets the number of runs at once.
set -eu
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
tidy=${KALDO_CLANG_TIDY:-clang-tidy-19}
if ! command -v "$tidy" >/dev/null; then
    echo "$tidy est absent : ./scripts/deps.sh --test l'installe" >&2
    exit 1
fi
if [ ! -f "$build_dir/compile_commands.json" ]; then
    echo "$build_dir/compile_commands.json est absent : configurez avec CMake d'abord" >&2
    exit 1
fi
# The files the build compiles from the tree: not those it generates, nor the packages'.
files=$(python3 - "$build_dir/compile_commands.json" "$source_dir" <<'PY'
import json, os, sys
entries = json.load(open(sys.argv[1]))
root = sys.argv[2] + os.sep
build = os.path.realpath(os.path.dirname(sys.argv[1])) + os.sep
def sources(path):
    """The tree's sources that a compiled file stands for: itself, or those a unity file includes."""
    if path.startswith(build):
        if "/Unity/unity_" not in path:
            return []
        with open(path) as unity:
            return [line.split('"')[1] for line in unity if line.startswith('#include "')]
    return [path]

def shipped(path):
    # The program's own code: the tests' and benchmarks' files, with GoogleTest in each,
    # would double the run on a 2-core machine for code that ships nowhere.
    return (any(path.startswith(root + top + os.sep) for top in ("platform", "src", "tools"))
            and "/node_modules/" not in path and path.endswith(".cpp"))

names = set()
for entry in entries:
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if any(shipped(os.path.realpath(source)) for source in sources(path)):
        names.add(path)
print("\n".join(sorted(names)))
PY
)
if [ -z "$files" ]; then
    echo "no file of the tree in $build_dir/compile_commands.json" >&2
    exit 1
fi
jobs=${KALDO_TIDY_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Headers of the tree only (the build folder's generated ones and the system's left out).
filter="^$(printf '%s' "$source_dir" | sed 's/[].[^$\\*+?(){}|]/\\&/g')/(bench|platform|src|tests|tools)/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s)
# Any finding is an error (.clang-tidy's WarningsAsErrors): xargs then fails.
status=0
# The compiler's warnings are g++'s to judge (the build has -Werror): clang's own, with
# libstdc++'s headers, are not findings.
printf '%s\n' "$files" | xargs -d '\n' -P "$jobs" -n 1 "$tidy" --quiet -p "$build_dir" --header-filter="$filter" --extra-arg=-Wno-error \
    > "$log" 2>&1 || status=$?
# The counts of what was left out (system headers, disabled checks) say nothing here.
grep -v -e '^[0-9]* warnings\{0,1\} generated\.$' -e '^[0-9]* warnings\{0,1\} and [0-9]* errors\{0,1\} generated\.$' \
    -e '^Suppressed [0-9]* warnings' -e '^Use -header-filter=' "$log" >&2 || true
if [ "$status" -ne 0 ]; then
    echo "clang-tidy finds faults above (checks in .clang-tidy; $tidy -p BUILD_DIR FILE for one file)" >&2
    exit 1
fi
echo "$(printf '%s\n' "$files" | wc -l) compiled files (a unity file holds several sources) without a finding of clang-tidy, in $(( $(date +%s) - start )) s"
