#!/usr/bin/env bash
# Runs the real-Wine tests (ctest -L wine) against Debian 13's Wine 10, on a Debian 12 host:
# Wine 10 lives in a Debian 13 (trixie) root made once with debootstrap, from the mirror apt
# uses here, and WINE/WINESERVER point at small wrappers that chroot into it and run Wine in
# the caller's folder. /tmp (the test prefixes, Wine's server sockets) is bind-mounted into
# the root only while the tests run, and unmounted after, even when they fail.
#
# Then, where this machine runs 32-bit programs, the live path's tests again on a 32-bit
# (win32) prefix, with Debian's wine32 added to the root.
#
#   scripts/wine10-root.sh [BUILD_DIR]   the tests built in BUILD_DIR (default build/)
#   scripts/wine10-root.sh --root-only   makes the root and its wrappers, runs nothing
#
# Needs root (debootstrap, chroot, mount). The root takes about 1.4 GB and is kept at
# KVT_WINE10_ROOT (default /var/lib/kvt-wine10): never below /tmp or a build folder, whose
# cleanups delete recursively and would, while /tmp is mounted inside it, empty /tmp.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROOT="$(realpath -m "${KVT_WINE10_ROOT:-/var/lib/kvt-wine10}")"
SUITE=trixie
root_only=false
BUILD="$HERE/build"
for arg in "$@"; do
    case "$arg" in
    --root-only) root_only=true ;;
    -*) echo "wine10-root.sh: unknown option \"$arg\"" >&2; exit 2 ;;
    *) BUILD="$(realpath "$arg")" ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "wine10-root.sh: needs root (debootstrap, chroot and mount); run it with sudo" >&2
    exit 1
fi
case "$ROOT/" in
/tmp/* | "$(realpath -m "$BUILD")"/* | "$HERE"/*)
    echo "wine10-root.sh: the root may not lie at $ROOT (below /tmp or the tree)" >&2
    exit 1
    ;;
esac

# The Debian mirror apt uses here: the first "deb" source of the main archive (not its
# security archive), from deb822 .sources files or one-line .list files.
debian_mirror() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            function flush() {
                if (deb && uri != "" && suites !~ /-security/) { print uri; found = 1; exit }
                deb = 0; uri = ""; suites = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]*#/ { next }
            tolower($1) == "types:" { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "suites:" { suites = $0 }
            END { if (!found) flush() }
        ' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk '$1 == "deb" {
                 i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                 if ($(i + 1) !~ /-security/) { print $i; exit }
             }' "$file"
    done
}

# Nothing may stay mounted below the root (a run killed before its cleanup): a recursive
# delete would go through a mounted /tmp. Left mounts are detached; if one stays, stop.
ensure_nothing_mounted() {
    local target
    while read -r _ target _; do
        case "$target/" in
        "$ROOT"/?*) umount -R -l "$target" 2>/dev/null || true ;;
        esac
    done </proc/mounts
    if grep -q " $ROOT/" /proc/mounts; then
        echo "wine10-root.sh: something is still mounted below $ROOT; unmount it first" >&2
        exit 1
    fi
}

make_root() {
    ensure_nothing_mounted
    if [ -f "$ROOT/.kvt-ready" ]; then
        return 0
    fi
    local mirror
    mirror="$(debian_mirror | head -n1)"
    if [ -z "$mirror" ]; then
        echo "wine10-root.sh: no Debian mirror found in apt's sources" >&2
        exit 1
    fi
    echo "== making a Debian 13 root at $ROOT from $mirror"
    command -v debootstrap >/dev/null ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
    if [ ! -f "$ROOT/.kvt-debootstrapped" ]; then
        rm -rf --one-file-system "$ROOT"
        mkdir -p "$ROOT"
        debootstrap --variant=minbase "$SUITE" "$ROOT" "$mirror"
        touch "$ROOT/.kvt-debootstrapped"
    fi
    # Wine's postinst and its first start want /proc and /dev.
    with_system_mounts chroot "$ROOT" /bin/sh -c \
        'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
             --no-install-recommends wine wine64 >/dev/null'
    with_system_mounts chroot "$ROOT" wine --version >/dev/null ||
        { echo "wine10-root.sh: Wine does not run in $ROOT" >&2; exit 1; }
    touch "$ROOT/.kvt-ready"
}

# Wrappers that run the root's Wine in the caller's folder, its environment (WINEPREFIX,
# WINEDEBUG, ...) kept; a folder the root cannot see leaves Wine in /.
write_wrappers() {
    mkdir -p "$ROOT/kvt-bin"
    local name
    for name in wine wineserver; do
        cat >"$ROOT/kvt-bin/$name" <<EOF
#!/bin/sh
# $name of the Debian 13 root $ROOT, run in the caller's folder.
exec chroot "$ROOT" /bin/sh -c 'cd "\$1" 2>/dev/null || cd /; shift; exec $name "\$@"' \\
    $name "\$(pwd)" "\$@"
EOF
        chmod 755 "$ROOT/kvt-bin/$name"
    done
}

MOUNTED=()
unmount_all() {
    # Wine servers and programs of the root first: they hold /tmp open.
    local proc
    for proc in /proc/[0-9]*; do
        if [ "$(readlink "$proc/root" 2>/dev/null)" = "$ROOT" ]; then
            kill -9 "${proc#/proc/}" 2>/dev/null || true
        fi
    done
    sleep 0.5
    local i
    for ((i = ${#MOUNTED[@]} - 1; i >= 0; i--)); do
        umount -R "${MOUNTED[i]}" 2>/dev/null || umount -R -l "${MOUNTED[i]}" ||
            echo "wine10-root.sh: could not unmount ${MOUNTED[i]}" >&2
    done
    MOUNTED=()
}

mount_into_root() { # SOURCE TARGET [mount options...]
    local source=$1 target=$ROOT$2
    shift 2
    mkdir -p "$target"
    mount "$@" "$source" "$target"
    MOUNTED+=("$target")
}

# Runs a command with /proc and /dev mounted in the root, unmounted after.
with_system_mounts() {
    trap unmount_all EXIT
    mount_into_root proc /proc -t proc
    mount_into_root /dev /dev --rbind
    local status=0
    "$@" || status=$?
    unmount_all
    trap - EXIT
    return $status
}

make_root
write_wrappers # made again each time: they hold the root's path
echo "Wine of the root: $(with_system_mounts chroot "$ROOT" wine --version 2>/dev/null)"
$root_only && exit 0

# The tests, with /tmp shared so the prefixes and the servers' sockets are the same inside
# and out.
[ -x "$BUILD/bin/kvt_wine_tests" ] ||
    { echo "wine10-root.sh: build the tests in $BUILD first (scripts/test.sh)" >&2; exit 1; }
run_tests() {
    mount_into_root /tmp /tmp --bind
    (cd "$BUILD" && WINE="$ROOT/kvt-bin/wine" WINESERVER="$ROOT/kvt-bin/wineserver" \
        KVT_REQUIRE_WINE=1 ctest -L wine --output-on-failure)
}
with_system_mounts run_tests

# A 32-bit prefix needs Wine's 32-bit loader, which the kernel must be able to run: tried
# first with a tiny i386 program, so that a machine that cannot says so without fetching
# wine32.
runs_32bit_programs() {
    local dir status=0
    dir="$(mktemp -d)"
    printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' \
        >"$dir/exit.s"
    as --32 -o "$dir/exit.o" "$dir/exit.s" 2>/dev/null &&
        ld -m elf_i386 -o "$dir/exit" "$dir/exit.o" 2>/dev/null &&
        "$dir/exit" 2>/dev/null || status=1
    rm -rf "$dir"
    return $status
}
run_win32_tests() {
    mount_into_root /tmp /tmp --bind
    (cd "$BUILD" && WINEARCH=win32 WINE="$ROOT/kvt-bin/wine" \
        WINESERVER="$ROOT/kvt-bin/wineserver" KVT_REQUIRE_WINE=1 \
        ctest -L wine -R '^LiveHelperWine$' --output-on-failure)
}
if ! runs_32bit_programs; then
    echo "== win32 prefix: not run, this machine cannot run 32-bit programs"
    exit 0
fi
if [ ! -f "$ROOT/.kvt-wine32" ]; then
    echo "== adding Debian's wine32 to the root"
    with_system_mounts chroot "$ROOT" /bin/sh -c \
        'dpkg --add-architecture i386 && apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
             wine32:i386 >/dev/null'
    touch "$ROOT/.kvt-wine32"
fi
echo "== the live path on a win32 prefix"
with_system_mounts run_win32_tests
