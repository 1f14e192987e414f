#!/usr/bin/env bash
# Builds and runs the benchmarks: each in fresh processes, its medians printed beside its
# baseline's. Arguments go to every program (--runs=N, --benchmark_filter=REGEX, ...).
# The command line's and the live path's figures compare with Wine's own tools: they run
# when Wine is installed (KVT_EXTRA_PACKAGES=wine installs it).
source "$(dirname "$0")/common.sh"
install_packages
configure_and_build -DKVT_BUILD_BENCH=ON
"$BUILD/bin/kvt_bench" "$@"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/kvt_gui_bench" "$@"
if command -v wine >/dev/null && command -v wineserver >/dev/null; then
    "$BUILD/bin/kvt_cli_bench" "$@"
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/kvt_live_bench" "$@"
else
    echo "Wine is not installed: the benchmarks beside Wine's tools are left out."
fi
