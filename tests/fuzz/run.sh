#!/usr/bin/env bash
# Builds the fuzz targets with clang-19 and runs each one, one after the other, for a
# bounded time on a copy of its seed corpus.
#
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]      (default 60)
#
# KALDO_FUZZ_BUILD    build folder (default: build-fuzz/ at the top of the tree)
# KALDO_FUZZ_TARGETS  the targets to run, separated by spaces (default: all of them)
# KALDO_FUZZ_CXX      the compiler (default: clang++-19)
#
# Exit status: 0 when no target found anything; 1 when a target crashed, broke one of
# its invariants, leaked, hung past 10 s on one input or went past 2 GiB; 2 when the
# build or the arguments failed. The input of each finding is kept under
# <build>/artifacts/<target>/ and printed in base64, so that a CI log alone is enough to
# replay it: base64 -d > input && <build>/fuzz_<target> input
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS_PER_TARGET]" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KALDO_FUZZ_BUILD:-$root/build-fuzz}
cxx=${KALDO_FUZZ_CXX:-clang++-19}
targets=${KALDO_FUZZ_TARGETS:-shop_host shop_config bridge_message url_parse url_host}

if ! command -v "$cxx" >/dev/null; then
    echo "$cxx est introuvable : scripts/deps.sh installe clang-19 et libclang-rt-19-dev" >&2
    exit 2
fi

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
mkdir -p "$build"
if ! cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 2
fi
build_targets=()
for target in $targets; do build_targets+=("fuzz_$target"); done
if ! cmake --build "$build" -j2 --target "${build_targets[@]}"; then
    exit 2
fi

# Reports with file and line: LLVM's symbolizer when there is one, else binutils' addr2line,
# which the sanitizers can drive too. UBSan prints a stack as well.
for symbolizer in llvm-symbolizer-19 /usr/lib/llvm-19/bin/llvm-symbolizer llvm-symbolizer addr2line; do
    if path=$(command -v "$symbolizer"); then
        export ASAN_SYMBOLIZER_PATH=$path
        break
    fi
done
export UBSAN_OPTIONS=print_stacktrace=1${ASAN_SYMBOLIZER_PATH:+:external_symbolizer_path=$ASAN_SYMBOLIZER_PATH}

found=0
summary=()
for target in $targets; do
    work=$build/runs/$target
    corpus=$work/corpus
    artifacts=$build/artifacts/$target
    log=$work/fuzz.log
    # Each run starts afresh: what an earlier run found was reported by that run.
    rm -rf "$work" "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp "$here/corpus/$target"/* "$corpus"/
    case $target in
        url_parse | url_host) python3 "$here/seeds_from_fixtures.py" "$target" "$root/tests/fixtures/wpt" "$corpus" ;;
    esac
    seeds=$(find "$corpus" -type f | wc -l)
    dict=()
    [ -f "$here/dict/$target.dict" ] && dict=(-dict="$here/dict/$target.dict")

    echo "=== fuzz_$target: ${seconds} s on $seeds seeds"
    status=0
    # The run writes new inputs into its own copy of the corpus; the committed seeds
    # stay as they are.
    (cd "$work" && "$build/fuzz_$target" "${dict[@]}" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus") >"$log" 2>&1 || status=$?

    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    progress=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$progress")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$progress")
    corpus_size=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$progress")
    line="fuzz_$target: ${executions:-?} executions (${speed:-?}/s), cov ${cov:-?}, ft ${ft:-?}, corpus ${corpus_size:-?}"

    if [ "$status" -eq 0 ]; then
        echo "$line, no crash"
        summary+=("$line, no crash")
        continue
    fi
    found=1
    echo "$line, FAILED (exit $status)"
    summary+=("$line, FAILED (exit $status)")
    # What the target said when it stopped: the invariant or the sanitizer's report.
    first=$(grep -n -m 1 -E 'invariant violated|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error' \
        "$log" | cut -d: -f1 || true)
    [ -z "$first" ] || sed -n "$((first > 3 ? first - 3 : 1)),$((first + 40))p" "$log"
    kept=0
    for input in "$artifacts"/*; do
        [ -f "$input" ] || continue
        kept=1
        echo "--- kept: $input ($(stat -c %s "$input") bytes), base64:"
        head -c 65536 "$input" | base64 -w 76
    done
    [ "$kept" -eq 1 ] || { echo "--- no input kept; the log is $log"; tail -n 30 "$log"; }
done

echo "=== summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
exit "$found"
