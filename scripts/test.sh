#!/usr/bin/env bash
# Builds everything and runs every test (window tests on Qt's offscreen platform; the
# registry tests against real Wine need Debian's wine package, installed here too, and the
# Ansible example's test Debian's ansible-core).
KVT_EXTRA_PACKAGES="wine wine64 clang clang-14 libclang-rt-14-dev ansible-core"
source "$(dirname "$0")/common.sh"
install_packages
configure_and_build -DKVT_BUILD_TESTS=ON -DKVT_BUILD_BENCH=ON
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
