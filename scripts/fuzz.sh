#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) and runs each for a bounded time from its
# seed corpus in tests/fuzz/corpus. What a run finds is kept in build/fuzz/findings; a finding
# fails the run. The seeds in the tree are read, never written.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "$(nproc)"
findings=build/fuzz/findings
mkdir -p "$findings"
failed=()
for target in lock_file paths terminal_text; do
    echo "== fuzz_$target: $seconds s"
    work=$(mktemp -d)
    cp tests/fuzz/corpus/$target/* "$work"/
    if ! build/fuzz/bin/fuzz_$target "$work" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="$findings/$target-" -print_final_stats=1 > "$findings/$target.log" 2>&1; then
        failed+=("$target")
        tail -40 "$findings/$target.log"
    else
        grep -E "stat::number_of_executed_units|Done" "$findings/$target.log" | tail -2
    fi
    rm -rf "$work"
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs in $findings)"
    exit 1
fi
