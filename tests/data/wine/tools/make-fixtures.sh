#!/bin/sh
# Remakes fresh-win64/, typed-win64/ and exports/ under OUT with the installed Wine.
# Needs: wine + wine64 (Debian 12: wine 8.0~repack-4), python3, iconv, and mingw-w64 for
# regset.exe (built from regset.c into SCRATCH).
# usage: sh make-fixtures.sh OUT [SCRATCH]       (SCRATCH defaults to a new temporary folder)
set -e
OUT=$(realpath "$1"); S=${2:-$(mktemp -d)}; D=$(dirname "$(realpath "$0")")
export WINEDEBUG=-all WINEARCH=win64 LANG=C.UTF-8
unset DISPLAY
mkdir -p "$OUT/fresh-win64" "$OUT/typed-win64" "$OUT/exports" "$S"
x86_64-w64-mingw32-gcc -municode -O1 -o "$S/regset.exe" "$D/regset.c"

# 1. fresh prefix
export WINEPREFIX="$S/fresh"
[ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot -i
wineserver -w
cp "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" "$WINEPREFIX/userdef.reg" "$OUT/fresh-win64/"

# 2. typed values: a copy of the fresh prefix, then reg add, regedit /s, regset.exe
export WINEPREFIX="$S/typed"
[ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
wineboot -i
wineserver -w
r() { wine reg add "$@" /f >/dev/null; }
for K in 'HKLM\Software\KvtFixture' 'HKCU\Software\KvtFixture'; do
  r "$K" /ve /d 'default value'
  r "$K" /v SzEmpty /t REG_SZ /d ''
  r "$K" /v Sz /t REG_SZ /d 'plain text'
  r "$K" /v 'Quote"Name' /d 'say "hi"'
  r "$K" /v 'Back\Slash' /d 'C:\Program Files\Kvt\bin'
  r "$K" /v 'Größe' /d 'éüß'
  r "$K" /v 'Währung€' /d '€ Ω 中文'
  r "$K" /v Expand /t REG_EXPAND_SZ /d '%SystemRoot%\system32'
  r "$K" /v Multi /t REG_MULTI_SZ /d 'one\0two\0three'
  r "$K" /v MultiEmpty /t REG_MULTI_SZ /d ''
  r "$K" /v Dword /t REG_DWORD /d 0x12345678
  r "$K" /v DwordZero /t REG_DWORD /d 0
  r "$K" /v DwordMax /t REG_DWORD /d 4294967295
  r "$K" /v Qword /t REG_QWORD /d 0x123456789abcdef0
  r "$K" /v BinEmpty /t REG_BINARY /d ''
  r "$K" /v BinShort /t REG_BINARY /d 0102ff
  r "$K" /v BinLong /t REG_BINARY /d "$(python3 -c 'print(bytes(range(100)).hex())')"
  r "$K" /v None /t REG_NONE
  r "$K\Key With Spaces" /v v /d 'spaces'
  r "$K\dotted.key.name" /v v /d 'dots'
  r "$K\Schlüssel €" /v v /d 'non-ASCII key'
  r "$K\Nested\Level2\Level3" /v v /d 'leaf'
  r "$K\slash/key" /v v /d 'slash'
  r "$K\NoValueGiven"
done
for K in 'HKLM\Software\KvtFixture' 'HKCU\Software\KvtFixture'; do
  r "$K" /reg:32 /v View /d 'written with /reg:32'
  r "$K" /reg:32 /v Dword32 /t REG_DWORD /d 32
  r "$K\Sub32" /reg:32 /v v /d 'sub of /reg:32'
done
{ printf '\377\376'; iconv -f UTF-8 -t UTF-16LE "$D/import.reg.txt"; } > "$WINEPREFIX/drive_c/import.reg"
wine regedit /s 'C:\import.reg'
wine "$S/regset.exe" HKLM 'Software\KvtFixture'
wine "$S/regset.exe" HKCU 'Software\KvtFixture'
wineserver -w
cp "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" "$OUT/typed-win64/"

# 3. exports of the same keys (reg export and regedit /e write the same bytes)
wine reg export 'HKLM\Software\KvtFixture' 'C:\hklm.reg' /y >/dev/null
wine reg export 'HKCU\Software\KvtFixture' 'C:\hkcu.reg' /y >/dev/null
wine reg export 'HKLM\Software\KvtFixture' 'C:\hklm32.reg' /reg:32 /y >/dev/null
wine regedit /e 'C:\hklm-regedit.reg' 'HKEY_LOCAL_MACHINE\Software\KvtFixture'
wineserver -w
C="$WINEPREFIX/drive_c"
cmp "$C/hklm.reg" "$C/hklm-regedit.reg"
cp "$C/hklm.reg" "$OUT/exports/hklm-KvtFixture.reg"
cp "$C/hkcu.reg" "$OUT/exports/hkcu-KvtFixture.reg"
cp "$C/hklm32.reg" "$OUT/exports/hklm-KvtFixture-reg32.reg"
wine --version > "$OUT/WINE-VERSION"
