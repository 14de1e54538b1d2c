#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs them (all,
# or the TARGETs named) at once, each for SECONDS (default 60) or RUNS
# executions (-1, the default: no limit), from the seeds in
# tests/fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/,
# findings to build-fuzz/findings/, each target's log to
# build-fuzz/<target>.log, ending with its coverage (-print_coverage=1).
# Exits non-zero if any target finds something.
#   tests/fuzz/run.sh [SECONDS [RUNS [TARGET...]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
runs=${2:--1}
targets=(fuzz_numeric fuzz_commset fuzz_reception fuzz_plans fuzz_link fuzz_cli fuzz_client)
[ $# -gt 2 ] && targets=("${@:3}")
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP_BUILD_TESTS=ON -DKP_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# The longest input worth trying: the reception target's chunks fill the
# 1024-byte receive buffer and overflow it; the others need short inputs.
declare -A max_len=([fuzz_numeric]=256 [fuzz_commset]=256 [fuzz_reception]=1400 [fuzz_plans]=128
    [fuzz_link]=512 [fuzz_cli]=256 [fuzz_client]=256)
declare -A pid
mkdir -p "$build/findings"
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    # The command line target parses with Qt Core; it needs no display.
    QT_QPA_PLATFORM=offscreen "$build/bin/$t" "$build/corpus/$t" "tests/fuzz/corpus/$t" \
        -max_total_time="$seconds" -runs="$runs" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -print_coverage=1 -artifact_prefix="$build/findings/$t-" >"$build/$t.log" 2>&1 &
    pid[$t]=$!
done

status=0
for t in "${targets[@]}"; do
    if wait "${pid[$t]}"; then
        echo "$t: no finding; $(grep -E 'stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs" \
            "in $(grep -E 'stat::average_exec_per_sec' "$build/$t.log" | awk '{print $2}')/s," \
            "corpus $(find "$build/corpus/$t" -type f | wc -l) inputs"
    else
        status=1
        echo "$t: FINDING (log $build/$t.log)"
        grep -E 'property failed|ERROR|SUMMARY|Test unit written' "$build/$t.log" || tail -n 30 "$build/$t.log"
    fi
done
exit $status
