#!/usr/bin/env bash
# What the fuzz corpus covers of each target's entry points: builds the
# targets once more with clang's source-based coverage in build-fuzz-cov/,
# runs each over its corpus (build-fuzz/corpus/<target>/ and the seeds),
# and prints per target the lines and functions of the entry points'
# functions that ran (llvm-cov), and the edges libFuzzer saw in them (from
# the -print_coverage=1 report at the end of build-fuzz/<target>.log, when
# tests/fuzz/run.sh wrote one).
#   tests/fuzz/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-fuzz-cov
targets=(fuzz_numeric fuzz_commset fuzz_reception fuzz_plans fuzz_link fuzz_cli fuzz_client)
# The entry points: the source files each target exists for, and the
# functions in them that take no input from it (left out of the count).
declare -A files=(
    [fuzz_numeric]="proto/core/convert.cpp"
    [fuzz_commset]="proto/core/commset.cpp"
    [fuzz_reception]="link/serial/inbuffer.cpp window/form/decoders.cpp"
    [fuzz_plans]="window/form/plans.cpp proto/sensor/requests.cpp"
    [fuzz_link]="link/monitor/transaction.cpp"
    [fuzz_cli]="cli/options.cpp"
    [fuzz_client]="link/client/client.cpp"
)
# commset.cpp: where comm.set lives is chosen from the environment, not from the file.
declare -A skip=(
    [fuzz_commset]="UserConfigDir|SettingsDir|CommSetPath|PortEntryDirs|IsSystemProgramDir|CanWrite"
    [fuzz_cli]="HelpText"
    [fuzz_client]="OpenSerial|WaitOutLateReplies|LeaveWordOfLateReply|LateMarker|DeviceInstance|Exchange"
)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP_BUILD_TESTS=ON -DKP_FUZZ=ON \
    -DKP_FUZZ_COVERAGE=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

printf '%-15s %-24s %-24s %-20s %s\n' target "lines (llvm-cov)" "branches (llvm-cov)" "functions run" "edges (libFuzzer)"
for t in "${targets[@]}"; do
    profile="$build/$t.profraw"
    mkdir -p "build-fuzz/corpus/$t"
    QT_QPA_PLATFORM=offscreen LLVM_PROFILE_FILE="$profile" "$build/bin/$t" -runs=0 \
        "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" >/dev/null 2>&1
    llvm-profdata merge -sparse "$profile" -o "$build/$t.profdata"
    sources=()
    for f in ${files[$t]}; do sources+=("$PWD/$f"); done
    # One row a function (mangled, no blanks): regions, missed, cover, lines, missed, cover, branches, ...
    counts=$(llvm-cov report --show-functions -instr-profile="$build/$t.profdata" "$build/bin/$t" "${sources[@]}" |
        awk -v skip="${skip[$t]:-}" '
        NF == 10 && $2 ~ /^[0-9]+$/ && $1 != "TOTAL" {
            if (skip != "" && $1 ~ skip) next
            l += $5; lm += $6; b += $8; bm += $9; f += 1; if ($5 > $6) fr += 1 }
        END { printf "%d/%d=%.1f%% %d/%d=%.1f%% %d/%d\n", l - lm, l, l ? 100 * (l - lm) / l : 0,
                     b - bm, b, b ? 100 * (b - bm) / b : 0, fr, f }')
    read -r lines branches functions <<<"$counts"
    edges=-
    if [ -f "build-fuzz/$t.log" ] && grep -q '^COVERED_FUNC' "build-fuzz/$t.log"; then
        pattern=$(tr ' ' '|' <<<"${files[$t]}")
        edges=$(grep -E '^(UN)?COVERED_FUNC' "build-fuzz/$t.log" | grep -E "($pattern):" |
            awk -v skip="${skip[$t]:-}" '
            { for (i = 1; i <= NF; i++) if ($i == "edges:") split($(i + 1), e, "/")
              if (skip != "" && $0 ~ skip) next
              c += e[1]; a += e[2] }
            END { printf "%d/%d=%.1f%%", c, a, a ? 100 * c / a : 0 }')
    fi
    printf '%-15s %-24s %-24s %-20s %s\n' "$t" "${lines//=/ }" "${branches//=/ }" "$functions" "${edges//=/ }"
done
