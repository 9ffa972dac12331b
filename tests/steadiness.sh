#!/usr/bin/env bash
# The suite's own steadiness: the native and the ThreadSanitizer suites, each run three times on
# two processors with eight tests at once (as on a loaded two-core machine), and every test that
# failed in any of the runs named. Run it before you stop. Exits 1 if a test failed once.
# Usage: tests/steadiness.sh [NATIVE_TREE [TSAN_TREE]]: built trees (default build-ci and
# build-ci-tsan, as .ci/run leaves them). STEADINESS_RUNS sets the runs (3), STEADINESS_CPUS the
# processors (0,1).
set -uo pipefail
cd "$(dirname "$0")/.."

trees=("${1:-build-ci}" "${2:-build-ci-tsan}")
runs=${STEADINESS_RUNS:-3}
cpus=${STEADINESS_CPUS:-0,1}
logs=$(mktemp -d)
for tree in "${trees[@]}"; do
    [[ -f $tree/CTestTestfile.cmake ]] || { echo "steadiness: $tree is no built tree"; exit 2; }
done

failures=()
start=$SECONDS
for tree in "${trees[@]}"; do
    for ((run = 1; run <= runs; ++run)); do
        log=$logs/${tree//\//_}-$run.log
        began=$SECONDS
        taskset -c "$cpus" ctest --test-dir "$tree" -j8 --output-on-failure > "$log" 2>&1
        status=$?
        # ctest lists what failed after its summary: "  12 - NAME (Failed)", one a line.
        mapfile -t failed < <(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)$/\1/p' "$log")
        printf 'steadiness: %s, run %d of %d: %d failed, %d s\n' "$tree" "$run" "$runs" \
            "${#failed[@]}" $((SECONDS - began))
        if ((status != 0 && ${#failed[@]} == 0)); then
            failed=("(ctest itself, status $status)")
        fi
        for name in "${failed[@]}"; do failures+=("$tree: $name (run $run; $log)"); done
    done
done

printf 'steadiness: %d runs in %d s\n' $((runs * ${#trees[@]})) $((SECONDS - start))
if ((${#failures[@]})); then
    echo "steadiness: failed at least once:"
    printf '  %s\n' "${failures[@]}"
    exit 1
fi
echo "steadiness: every test passed every time"
rm -rf "$logs"
