# Sourced by the Ansible tests: make_prefix FOLDER.
#
# A win64 prefix as Wine leaves it, holding the engine and Delphi 3 as their installers left
# them (the 32-bit programs' keys under Wow6432Node, their system folder syswow64).
make_prefix() { # $1: folder
    local c="$1/drive_c"
    local delphi="$c/Program Files/Borland/Delphi 3"
    mkdir -p "$1/dosdevices" "$c/windows/syswow64" "$c/Program Files/Vorn/TrevantLinks/Lib" \
        "$delphi/Lib" "$delphi/Bin" "$delphi/Imports"
    ln -s ../drive_c "$1/dosdevices/c:"
    cat >"$1/system.reg" <<'EOF'
WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Wow6432Node\\Borland\\Delphi\\3.0] 1700000000
"RootDir"="C:\\Program Files\\Borland\\Delphi 3"

[Software\\Wow6432Node\\Vorn\\TrevantLinks] 1700000000
"RootDir"="C:\\Program Files\\Vorn\\TrevantLinks"
EOF
    cat >"$1/user.reg" <<'EOF'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Borland\\Delphi\\3.0\\Library] 1700000000
"SearchPath"="$(DELPHI)\\Lib;$(DELPHI)\\Bin;$(DELPHI)\\Imports"
EOF
    # The compiler's files name the engine's library; the setup makes patched copies.
    local file
    for file in "$delphi/Lib/BDE.dcu" "$c/windows/syswow64/VCLDB30.dpl" \
        "$delphi/Bin/DBX30.DPL" "$delphi/Bin/VQBLib32.dll"; do
        printf 'BORLAND\0uses IDAPI32.DLL\0%s\0' "$(basename "$file")" >"$file"
    done
}
