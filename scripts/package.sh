#!/usr/bin/env bash
# Builds the Debian package kvtconfig_VERSION_ARCH.deb in its own build folder (the program
# alone: no tests, no benchmarks).
#   --install  then installs it with apt-get, which brings in its dependencies
#   --check    then checks the package with lintian and, once installed, validates the
#              desktop entries and the AppStream metadata and starts the installed program
#              offscreen on a temporary prefix (implies --install)
source "$(dirname "$0")/common.sh"
BUILD="$(realpath -m "${KVT_PACKAGE_BUILD_DIR:-$ROOT/build-deb}")"
# The registry helper Wine runs is cross-built with mingw-w64.
PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev dpkg-dev file g++-mingw-w64-x86-64
          g++-mingw-w64-i686)

install=false
check=false
for arg in "$@"; do
    case "$arg" in
    --install) install=true ;;
    --check) install=true check=true ;;
    *)
        echo "package.sh: unknown option \"$arg\" (use --install or --check)" >&2
        exit 2
        ;;
    esac
done
$check && PACKAGES+=(lintian desktop-file-utils appstream)
install_packages

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's hardening flags (stack protector, fortified calls, read-only relocations bound
# at start), without its -g: the binary is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags=" $cxxflags "
cxxflags="${cxxflags// -g / }"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DKVT_BUILD_TESTS=OFF -DKVT_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$BUILD" -j2 --target kvtconfig kvt_registry_helpers
rm -f "$BUILD"/kvtconfig_*.deb
(cd "$BUILD" && cpack -G DEB)
deb=$(echo "$BUILD"/kvtconfig_*.deb)
[ -f "$deb" ] || { echo "cpack made no kvtconfig_*.deb in $BUILD" >&2; exit 1; }
echo "Built $deb"

if $install; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # Checks need no Wine, which the package only recommends.
    options=()
    $check && options+=(--no-install-recommends)
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "${options[@]}" "$deb"
fi
$check || exit 0

echo "== lintian"
lintian --fail-on error "$deb"

echo "== installed files"
installed=$(dpkg -L kvtconfig)
id=com.vorn.trevantlinks.kvtconfig
desktop_entries=(/usr/share/applications/$id.desktop
                 /usr/share/applications/com.vorn.trevantlinks.kvtsetup.desktop)
metainfo=/usr/share/metainfo/$id.metainfo.xml
window=/usr/libexec/kvtconfig/kvtconfig-window
for file in /usr/bin/kvtconfig $window "${desktop_entries[@]}" "$metainfo" \
    /usr/share/icons/hicolor/{scalable/apps/$id.svg,{16x16,48x48,256x256}/apps/$id.png} \
    /usr/share/doc/kvtconfig/{copyright,changelog.gz,README.md.gz} \
    /usr/share/doc/kvtconfig/examples/ansible/{README.md,kvt-aliases.yml} \
    /usr/share/doc/kvtconfig/examples/ansible/roles/kvt_aliases/{defaults,tasks}/main.yml \
    /usr/share/man/man1/kvtconfig.1.gz /usr/share/bash-completion/completions/kvtconfig \
    /usr/lib/kvtconfig/kvtreg{64,32}.exe; do
    [ -f "$file" ] && grep -qxF "$file" <<<"$installed" ||
        { echo "kvtconfig did not install $file" >&2; exit 1; }
done
# The program and its windows are the package's only executables: no test or benchmark
# came along.
others=$(while read -r f; do
    if [ -f "$f" ] && [ -x "$f" ] && [ "$f" != /usr/bin/kvtconfig ] && [ "$f" != $window ]; then
        echo "$f"
    fi
done <<<"$installed")
if [ -n "$others" ]; then
    echo "kvtconfig installed other programs:" >&2
    echo "$others" >&2
    exit 1
fi
# A command loads no window library (the loader names every library it loads).
if LD_DEBUG=libs /usr/bin/kvtconfig --version 2>&1 >/dev/null | grep -q libQt; then
    echo "the installed kvtconfig --version loads Qt" >&2
    exit 1
fi
# The completion works only with bash-completion: the package names it.
suggests=$(dpkg-deb --field "$deb" Suggests)
grep -qw bash-completion <<<"$suggests" ||
    { echo "kvtconfig does not suggest bash-completion (Suggests: $suggests)" >&2; exit 1; }
desktop-file-validate "${desktop_entries[@]}"
appstreamcli validate --no-net "$metainfo"

# The installed program, in each mode, on a prefix it has to create, with a home of its
# own: it must still be running after a few seconds, and must have written nothing outside
# the prefix (neither in the home nor in ~/.wine).
echo "== the installed kvtconfig, offscreen"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for mode in "" /setup; do
    home="$scratch/home${mode//\//-}"
    mkdir -p "$home/runtime"
    chmod 700 "$home/runtime"
    status=0
    env HOME="$home" XDG_RUNTIME_DIR="$home/runtime" WINEPREFIX="$home/prefix" \
        QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/kvtconfig $mode >"$home.log" 2>&1 || status=$?
    if [ "$status" -ne 124 ]; then
        echo "kvtconfig${mode:+ $mode} ended with status $status before it was stopped:" >&2
        cat "$home.log" >&2
        exit 1
    fi
    if [ ! -f "$home/prefix/system.reg" ]; then
        echo "kvtconfig${mode:+ $mode} made no prefix" >&2
        exit 1
    fi
    stray=$(find "$home" -mindepth 1 \( -path "$home/prefix" -o -path "$home/runtime" \) -prune \
        -o -print)
    if [ -n "$stray" ]; then
        echo "kvtconfig${mode:+ $mode} wrote outside its prefix:" >&2
        echo "$stray" >&2
        exit 1
    fi
    echo "kvtconfig${mode:+ $mode}: ran for 5 s on a new prefix, wrote nothing else"
done
