#!/usr/bin/env bash
# Builds and runs the benchmarks: each in fresh processes, its medians printed beside its
# baseline's. Arguments go to both programs (--runs=N, --benchmark_filter=REGEX, ...).
source "$(dirname "$0")/common.sh"
install_packages
configure_and_build -DKVT_BUILD_BENCH=ON
"$BUILD/bin/kvt_bench" "$@"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/kvt_gui_bench" "$@"
