#!/usr/bin/env bash
# The sanitizer stage, in build folders of its own beside build/ (each compiles JUCE once more, so it
# is not part of tools/test.sh):
#   tsan  ThreadSanitizer (clang 14): the player, conformance, library and platform suites, the
#         library reader's stress running ZEVRIN_STRESS_SECONDS (default 60) among them
#   asan  AddressSanitizer and UBSan (g++): the library and platform suites, with the same stress
#   fuzz  every libFuzzer target for ZEVRIN_FUZZ_SECONDS (default 60) each, with a per-input time-out
#         and a memory limit
# Exits non-zero on any sanitizer report, failed test or fuzz finding, and prints one line per step.
# Needs clang-14 (Debian's clang-14 package) besides what tools/install-deps.sh installs.
# Usage: tools/sanitizer-test.sh [tsan] [asan] [fuzz]   (all three when none is named)
set -uo pipefail
command -v clang++-14 >/dev/null || { echo "sanitizer stage: clang++-14 not found (apt-get install clang-14)" >&2; exit 2; }
here="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
jobs="${ZEVRIN_JOBS:-$(nproc)}"
stress="${ZEVRIN_STRESS_SECONDS:-60}"
fuzzSeconds="${ZEVRIN_FUZZ_SECONDS:-60}"
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(tsan asan fuzz)
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
status=0

configure() { # folder, extra cmake arguments...
    local folder="$1"
    shift
    cmake -S "$here" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVRIN_BUILD_BENCH=OFF "$@" >/dev/null
}

# Runs one test binary; counts the sanitizer's reports in its output.
suite() { # label, binary, pattern of a report's first line, [gtest filter]
    local label="$1" binary="$2" pattern="$3" filter="${4:-*}" log
    log="$logs/$label-$(basename "$binary").log"
    local started=$SECONDS
    "$binary" --gtest_brief=1 --gtest_filter="$filter" >"$log" 2>&1
    local result=$?
    local reports
    reports=$(grep -c "$pattern" "$log")
    echo "$label $(basename "$binary"): exit $result, $reports reports, $((SECONDS - started)) s"
    # The stress and burst tests' own figures.
    grep -h "reads beside\|bursts of\|page answered in" "$log" | sed 's/^/    /'
    if [ "$result" -ne 0 ] || [ "$reports" -ne 0 ]; then
        grep -A30 -m3 "$pattern\|FAILED\|Failure" "$log" | head -120
        status=1
    fi
}

for step in "${steps[@]}"; do
    case "$step" in
    tsan)
        folder="$here/build-tsan"
        CC=clang-14 CXX=clang++-14 configure "$folder" -DZEVRIN_TSAN=ON
        ninja -C "$folder" -j"$jobs" zevrin_player_tests zevrin_conformance_fx zevrin_conformance_instrument \
            zevrin_library_tests zevrin_platform_tests >"$logs/tsan-build.log" 2>&1 \
            || { tail -40 "$logs/tsan-build.log"; status=1; continue; }
        export TSAN_OPTIONS="second_deadlock_stack=1 history_size=4"
        for binary in zevrin_player_tests zevrin_conformance_fx zevrin_conformance_instrument zevrin_library_tests; do
            ZEVRIN_STRESS_SECONDS="$stress" suite tsan "$folder/tests/$binary" "WARNING: ThreadSanitizer"
        done
        # The platform suite's page server; its artwork cases cap the address space, which a
        # sanitizer's allocator cannot live with.
        suite tsan "$folder/tests/zevrin_platform_tests" "WARNING: ThreadSanitizer" "PageServer*"
        unset TSAN_OPTIONS
        ;;
    asan)
        folder="$here/build-asan"
        configure "$folder" -DZEVRIN_ASAN=ON
        ninja -C "$folder" -j"$jobs" zevrin_library_tests zevrin_platform_tests >"$logs/asan-build.log" 2>&1 \
            || { tail -40 "$logs/asan-build.log"; status=1; continue; }
        ZEVRIN_STRESS_SECONDS="$stress" suite asan "$folder/tests/zevrin_library_tests" "ERROR: AddressSanitizer\|runtime error:"
        suite asan "$folder/tests/zevrin_platform_tests" "ERROR: AddressSanitizer\|runtime error:" "PageServer*"
        ;;
    fuzz)
        folder="$here/build-fuzz"
        CC=clang-14 CXX=clang++-14 configure "$folder" -DZEVRIN_FUZZ=ON -DZEVRIN_BUILD_TESTS=OFF
        ninja -C "$folder" -j"$jobs" zevrin_validator_fuzz zevrin_json_fuzz zevrin_artwork_fuzz zevrin_library_fuzz \
            zevrin_state_fuzz >"$logs/fuzz-build.log" 2>&1 \
            || { tail -40 "$logs/fuzz-build.log"; status=1; continue; }
        # The sanitizer keeps freed memory in quarantine (256 MB by default) and counts it in the
        # process's size: a small quarantine lets the memory limit speak about the input alone.
        export ASAN_OPTIONS="quarantine_size_mb=16:malloc_context_size=10"
        limits=(-timeout=2 -rss_limit_mb=512 -print_final_stats=1)
        # name, longest input (just past each input's size limit), dictionary or ""
        while read -r name maxLen dict; do
            corpus="$folder/corpus/$name"
            mkdir -p "$corpus" "$folder/findings/$name"
            args=("${limits[@]}" -max_total_time="$fuzzSeconds" -max_len="$maxLen"
                  -artifact_prefix="$folder/findings/$name/")
            [ -n "$dict" ] && args+=(-dict="$here/fuzz/$dict")
            log="$logs/fuzz-$name.log"
            (cd "$folder" && TMPDIR="${TMPDIR:-/tmp}" "$folder/fuzz/zevrin_${name}_fuzz" "${args[@]}" \
                "$corpus" "$here/fuzz/corpus/$name" >"$log" 2>&1)
            result=$?
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
            peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
            findings=$(find "$folder/findings/$name" -type f | wc -l)
            echo "fuzz $name: exit $result, ${runs:-0} inputs, peak ${peak:-?} MB of 512, $findings findings"
            if [ "$result" -ne 0 ] || [ "$findings" -ne 0 ]; then
                grep -m1 -A30 "ERROR\|runtime error\|timeout\|out-of-memory" "$log" | head -60
                status=1
            fi
        done <<'TARGETS'
validator 600000 validator.dict
json 900000 json.dict
artwork 90100 artwork.dict
library 64000 library.dict
state 40000 state.dict
TARGETS
        unset ASAN_OPTIONS
        ;;
    *)
        echo "unknown step: $step (tsan, asan or fuzz)" >&2
        status=2
        ;;
    esac
done

if [ "$status" -eq 0 ]; then echo "sanitizer stage passed"; else echo "sanitizer stage FAILED"; fi
exit "$status"
