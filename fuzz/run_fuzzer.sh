#!/usr/bin/env bash
# Runs one fuzz target for a time budget, from a fresh corpus of small reference files.
#   run_fuzzer.sh FUZZER hive|pe DATA_DIR WORK_DIR [SECONDS]
# DATA_DIR is tests/data, the recorded files the seeds come from; the inputs found before
# (fuzz/corpus/KIND/) join them. KVT_DRILL_SEED fixes libFuzzer's seed (ctest sets one; else
# a random one, printed); KVT_DRILL_FUZZ_SECONDS
# overrides the budget. A failing input is kept in WORK_DIR/artifacts/ and printed with the
# command that replays it; fuzz/drill.sh copies it into the corpus.
set -euo pipefail

fuzzer="$1"
kind="$2"
data="$3"
work="$4"
seconds="${KVT_DRILL_FUZZ_SECONDS:-${5:-60}}"
seed="${KVT_DRILL_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"

here="$(cd "$(dirname "$0")" && pwd)"
corpus="$work/corpus"
artifacts="$work/artifacts"
rm -rf "$corpus"
mkdir -p "$corpus" "$artifacts"

# Copies a reference file into the corpus; a missing one is an error, not a smaller corpus.
seed_file() {
    [ -f "$1" ] || { echo "missing seed file $1" >&2; exit 2; }
    cp "$1" "$corpus/$2"
    chmod u+w "$corpus/$2"
}

options=()
case "$kind" in
hive)
    options+=(-dict="$here/hive.dict")
    wine="$data/wine"
    seed_file "$wine/typed-win64/user.reg" typed-user.reg
    seed_file "$wine/fresh-win64/userdef.reg" fresh-userdef.reg
    seed_file "$wine/minimal-prefix/system.reg" minimal-system.reg
    seed_file "$wine/minimal-prefix/user.reg" minimal-user.reg
    # The hand edits are fragments that were appended to a file: give them a header. Those
    # whose name begins with "e" are headers themselves.
    header=$'WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n'
    for fragment in "$wine"/hand-edits/*.fragment.reg; do
        name="$(basename "$fragment" .fragment.reg)"
        case "$name" in
        e*) seed_file "$fragment" "$name.reg" ;;
        *) { printf '%s' "$header"; cat "$fragment"; } >"$corpus/$name.reg" ;;
        esac
    done
    ;;
pe)
    for image in "$data"/vectors/pe/*.dll; do
        seed_file "$image" "$(basename "$image")"
    done
    ;;
*)
    echo "unknown corpus kind $kind" >&2
    exit 2
    ;;
esac

if [ -d "$here/corpus/$kind" ]; then
    for found in "$here/corpus/$kind"/*; do
        [ -f "$found" ] && seed_file "$found" "found-$(basename "$found")"
    done
fi

echo "fuzzing $(basename "$fuzzer") for ${seconds}s, seed $seed, $(ls "$corpus" | wc -l) seed files"
status=0
"$fuzzer" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" || status=$?
if [ "$status" -ne 0 ]; then
    echo "fuzz failure (seed $seed); inputs kept:" >&2
    for input in "$artifacts"/*; do
        [ -e "$input" ] && echo "  replay: $fuzzer $input" >&2
    done
fi
exit "$status"
