#!/bin/sh
# check-shell.sh SOURCE_DIR: shellcheck finds no warning (nor error) in the tree's shell
# scripts, bash and sh alike, each checked with the files it sources.
set -eu
cd "$1"
if ! command -v shellcheck >/dev/null; then
    echo "shellcheck est absent : ./scripts/deps.sh --test l'installe" >&2
    exit 1
fi
# Every .sh file, and the scripts named without it (.ci/run) by their first line. The
# flows and libraries have no #! line: being sourced, they say their shell in a directive.
files=$(find scripts tests bench packaging manifest .ci -name node_modules -prune -o -type f -print |
    while IFS= read -r f; do
        case $f in
            *.sh) echo "$f" ;;
            *) if head -n 1 "$f" | grep -qE '^#! */(usr/)?bin/(env +)?(ba|da)?sh( |$)'; then echo "$f"; fi ;;
        esac
    done | sort)
# The sourced files' paths are relative to the script that sources them (SCRIPTDIR).
# One file a run, on every core: xargs fails when one run does.
printf '%s\n' "$files" | xargs -n 1 -P "$(nproc 2>/dev/null || echo 2)" shellcheck -S warning -x -P SCRIPTDIR
echo "$(echo "$files" | wc -l) shell scripts without a warning"
