#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for
# SECONDS (default 60), all three at once, starting from the seeds in
# tests/fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/,
# findings to build-fuzz/findings/. Exits non-zero if any target finds one.
#   tests/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
targets=(fuzz_reply fuzz_commset fuzz_numeric)
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP_BUILD_TESTS=ON -DKP_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

declare -A max_len=([fuzz_reply]=600 [fuzz_commset]=256 [fuzz_numeric]=256)
declare -A pid
mkdir -p "$build/findings"
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    "$build/bin/$t" "$build/corpus/$t" "tests/fuzz/corpus/$t" -max_total_time="$seconds" \
        -max_len="${max_len[$t]}" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t-" >"$build/$t.log" 2>&1 &
    pid[$t]=$!
done

status=0
for t in "${targets[@]}"; do
    if wait "${pid[$t]}"; then
        echo "$t: no finding; $(grep -E 'stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs," \
            "corpus $(find "$build/corpus/$t" -type f | wc -l) inputs"
    else
        status=1
        echo "$t: FINDING (log $build/$t.log)"
        grep -E 'property failed|ERROR|SUMMARY|Test unit written' "$build/$t.log" || tail -n 30 "$build/$t.log"
    fi
done
exit $status
