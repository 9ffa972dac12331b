#!/usr/bin/env bash
# Runs both fuzz targets of the sanitizer build for SECONDS each (default 60), starting from the
# committed seed corpora. New inputs go to a scratch corpus, so the committed ones stay as they are.
# Usage: tests/fuzz.sh [SECONDS]   (after cmake --preset sanitize && cmake --build --preset sanitize)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in dialogue dirstream; do
    mkdir -p "$scratch/$target"
    echo "fuzzing $target for ${seconds}s"
    "$root/${LINECOUNT_SANITIZE_BUILD:-build-sanitize}/tests/$target/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/" \
        "$scratch/$target" "$root/tests/$target/corpus" 2>&1 | tail -n 12
    if ls "$scratch"/crash-* "$scratch"/timeout-* "$scratch"/oom-* > /dev/null 2>&1; then
        echo "fuzz_$target found a failing input:"; ls "$scratch"
        exit 1
    fi
done
