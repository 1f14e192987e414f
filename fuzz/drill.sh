#!/usr/bin/env bash
# The fuzz drill before stopping: each fuzz target with a fresh random seed (ctest's runs use
# a fixed one). Whatever fails is copied into fuzz/corpus/KIND/, where the replay test and the
# next runs take it up: commit it with the fix.
#   fuzz/drill.sh BUILD_DIR [SECONDS]
# BUILD_DIR is a build configured with the fuzz targets (build/fuzz/hive_fuzzer ...).
set -uo pipefail

build="$(cd "$1" && pwd)"
seconds="${2:-300}"
here="$(cd "$(dirname "$0")" && pwd)"
data="$here/../tests/data"

cmake --build "$build" --target kvt_fuzzers || exit 2

failed=0
for case in "hive_fuzzer hive" "pe_version_fuzzer pe"; do
    set -- $case
    fuzzer="$build/fuzz/$1"
    kind="$2"
    work="$build/fuzz/drill/$kind"
    seed="$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')"
    if KVT_DRILL_SEED="$seed" "$here/run_fuzzer.sh" "$fuzzer" "$kind" "$data" "$work" \
        "$seconds"; then
        continue
    fi
    failed=1
    mkdir -p "$here/corpus/$kind"
    for input in "$work"/artifacts/*; do
        [ -f "$input" ] || continue
        kept="$here/corpus/$kind/seed-$seed-$(sha256sum "$input" | cut -c1-12)"
        cp "$input" "$kept"
        echo "kept $kept: replay it with $build/kvt_${kind}_replay $kept" >&2
    done
done
exit "$failed"
