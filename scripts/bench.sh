#!/usr/bin/env bash
# Builds and runs the benchmarks; each figure is printed as a ratio to a baseline of the
# same run.
source "$(dirname "$0")/common.sh"
install_packages
configure_and_build -DKVT_BUILD_BENCH=ON
"$BUILD/bin/kvt_bench" "$@"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/kvt_gui_bench" "$@"
