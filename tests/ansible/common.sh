# Sourced by the Ansible tests after KVTCONFIG is set: skips (exit status 77) when
# ansible-playbook is missing, unless KVT_REQUIRE_ANSIBLE is set; makes the temporary folder
# WORK, removed on exit, where Ansible keeps its files; and two prefixes P1 and P2 holding
# the engine and Delphi 3, the second holding an alias no playbook names, with an inventory
# of localhost in WORK/inventory.ini. write_vars writes the playbooks' variables.

if ! command -v ansible-playbook >/dev/null; then
    if [ -n "${KVT_REQUIRE_ANSIBLE:-}" ]; then
        echo "ansible-playbook is not installed (apt-get install ansible-core)" >&2
        exit 1
    fi
    echo "SKIP: ansible-playbook is not installed"
    exit 77
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Ansible's own files stay in the temporary folder; no ansible.cfg of the caller applies.
export ANSIBLE_CONFIG="$WORK/ansible.cfg" ANSIBLE_HOME="$WORK/ansible-home"
export ANSIBLE_LOCAL_TEMP="$WORK/ansible-tmp" ANSIBLE_REMOTE_TEMP="$WORK/ansible-tmp"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_STDOUT_CALLBACK=default
export ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_LOCALHOST_WARNING=0
: >"$ANSIBLE_CONFIG"
# The prefixes are named by the playbook; Wine's default one is never touched.
export WINEPREFIX="$WORK/not-used"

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

P1="$WORK/prefix one"
P2="$WORK/prefix-two"
make_prefix "$P1"
make_prefix "$P2"
"$KVTCONFIG" --prefix "$P2" alias set Untouched --user 'Path=C:\keep' >/dev/null

cat >"$WORK/inventory.ini" <<EOF
[kvt_desktops]
localhost ansible_connection=local ansible_python_interpreter=$(command -v python3)
EOF

# The variables both playbooks take. Flags in every form the command line takes, texts with
# blanks, backslashes and quotes.
write_vars() { # $1: file, $2: the value of Orders' "Read Only", $3: more lines, $4: the prefixes
    cat >"$1" <<EOF
kvtconfig: "$KVTCONFIG"
kvt_prefixes: ${4:-["$P1", "$P2"]}
kvt_aliases:
  - name: Orders
    scope: global
    settings:
      Path: 'C:\\data\\orders'
      Read Only: $2
      exclusive: "no"
      Connect: 'PWD="x y";'
  - name: My Notes
    scope: user
    settings:
      Path: 'D:\\notes'
      Show GUIDs: "on"
      Prefetch Threshold: 100
${3:-}
EOF
}
