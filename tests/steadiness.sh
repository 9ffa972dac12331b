#!/usr/bin/env bash
# The suite's own steadiness: the native and the ThreadSanitizer suites, each run three times on
# two processors with eight tests at once (as on a loaded two-core machine), and every test that
# failed in any of the runs named. Run it before you stop. Exits 1 if a test failed once.
# Usage: tests/steadiness.sh [NATIVE_PRESET [TSAN_PRESET]]: test presets of built trees (default
# ci and ci-tsan, whose trees .ci/run leaves built), so that each suite runs as CI runs it, less
# what its preset leaves out. STEADINESS_RUNS sets the runs (3), STEADINESS_CPUS the processors
# (0,1).
set -uo pipefail
cd "$(dirname "$0")/.."

presets=("${1:-ci}" "${2:-ci-tsan}")
runs=${STEADINESS_RUNS:-3}
cpus=${STEADINESS_CPUS:-0,1}
logs=$(mktemp -d)
for preset in "${presets[@]}"; do
    ctest --preset "$preset" -N > /dev/null 2>&1 || { echo "steadiness: no built tree for $preset"; exit 2; }
done

failures=()
start=$SECONDS
for preset in "${presets[@]}"; do
    for ((run = 1; run <= runs; ++run)); do
        log=$logs/$preset-$run.log
        began=$SECONDS
        taskset -c "$cpus" ctest --preset "$preset" -j8 --output-on-failure > "$log" 2>&1
        status=$?
        # ctest lists what failed after its summary: "  12 - NAME (Failed)", one a line.
        mapfile -t failed < <(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)$/\1/p' "$log")
        printf 'steadiness: %s, run %d of %d: %d failed, %d s\n' "$preset" "$run" "$runs" \
            "${#failed[@]}" $((SECONDS - began))
        if ((status != 0 && ${#failed[@]} == 0)); then
            failed=("(ctest itself, status $status)")
        fi
        for name in "${failed[@]}"; do failures+=("$preset: $name (run $run; $log)"); done
    done
done

printf 'steadiness: %d runs in %d s\n' $((runs * ${#presets[@]})) $((SECONDS - start))
if ((${#failures[@]})); then
    echo "steadiness: failed at least once:"
    printf '  %s\n' "${failures[@]}"
    exit 1
fi
echo "steadiness: every test passed every time"
rm -rf "$logs"
