#!/usr/bin/env bash
# Builds the program and starts it on the Wine prefix (WINEPREFIX, else ~/.wine).
# Arguments go to the program: scripts/run.sh /setup opens the setup wizard.
source "$(dirname "$0")/common.sh"
install_packages
configure_and_build -DKVT_BUILD_TESTS=OFF -DKVT_BUILD_BENCH=OFF
exec "$BUILD/bin/kvtconfig" "$@"
