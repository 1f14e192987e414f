#!/usr/bin/env bash
# Runs docs/examples/ansible/kvt-aliases.yml as its README says (an inventory, the variables
# in group_vars/) with Debian's ansible against localhost (connection local), on two
# temporary prefixes that hold Delphi 3: the aliases and the setup land in both, a second run
# changes nothing, and check mode reports a change only where there is one and writes nothing.
#
#   tests/ansible/run.sh PATH/TO/kvtconfig
#
# Exit status 77 (skipped) when ansible-playbook is missing, unless KVT_REQUIRE_ANSIBLE is set.
set -euo pipefail

KVTCONFIG="$(realpath "${1:?usage: run.sh PATH/TO/kvtconfig}")"
PLAYBOOK="$(cd "$(dirname "$0")/../.." && pwd)/docs/examples/ansible/kvt-aliases.yml"

. "$(dirname "$0")/common.sh"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# As the README says: an inventory, and the group's variables in group_vars/ beside it.
mkdir "$WORK/group_vars"
GROUP_VARS="$WORK/group_vars/kvt_desktops.yml"

# The README's setup, the package made from the compiler's files into the engine's folder.
SETUP="kvt_setup:
  env: Delphi 3
  install: true
  tools: true
  no_demo: true
  generate: 'C:\\Program Files\\Vorn\\TrevantLinks\\Lib\\Delphi3'"

# Runs the playbook as the README says, with the group's variables as they are now; prints
# its output on failure. Echoes the recap's changed=N (tasks) and the number of loop items
# reported changed, e.g. "1 4".
play() {
    local log="$WORK/play.log"
    if ! ansible-playbook -i "$WORK/inventory.ini" "$@" "$PLAYBOOK" >"$log" 2>&1; then
        cat "$log" >&2
        fail "ansible-playbook $* failed"
    fi
    cp "$log" "$WORK/last-play.log"
    local tasks items
    tasks="$(grep -E '^localhost +:' "$log" | grep -oE 'changed=[0-9]+' | cut -d= -f2)"
    items="$(grep -c '^changed: \[localhost\] => (item=' "$log" || true)"
    echo "$tasks $items"
}

# Every setting of an alias as "Name=value" lines, sorted, as kvtconfig reads it back.
settings() { # $1: prefix, $2: alias, $3: --global|--user
    "$KVTCONFIG" --prefix "$1" alias show "$2" "$3" --json |
        python3 -c 'import json, sys
for k, v in sorted(json.load(sys.stdin)["settings"].items()): print(f"{k}={v}")'
}

expect_setting() { # $1: prefix, $2: alias, $3: scope flag, $4: "Name=value"
    local have
    have="$(settings "$1" "$2" "$3")"
    grep -qxF -- "$4" <<<"$have" || fail "$1: $2 should have $4; it has: $(tr '\n' ' ' <<<"$have")"
}

prefix_hash() {
    (cd "$WORK" && find "prefix one" prefix-two -type f -print0 | sort -z |
        xargs -0 sha256sum)
}

write_vars "$GROUP_VARS" true "$SETUP"
changed="$(play)"
[ "$changed" = "2 6" ] || fail "the first run should change 2 aliases and the setup on 2 prefixes, changed (tasks, items): $changed"
for p in "$P1" "$P2"; do
    expect_setting "$p" Orders --global 'Path=C:\data\orders'
    expect_setting "$p" Orders --global 'Read Only=True'
    expect_setting "$p" Orders --global 'Exclusive=False'
    expect_setting "$p" Orders --global 'Connect=PWD="x y";'
    expect_setting "$p" "My Notes" --user 'Path=D:\notes'
    expect_setting "$p" "My Notes" --user 'Show GUIDs=True'
    expect_setting "$p" "My Notes" --user 'Prefetch Threshold=100'
    [ -f "$p/kvtconfig/last-setup/manifest.json" ] || fail "$p: no record of the setup run"
    grep -qF '"SearchPath"="C:\\Program Files\\Vorn\\TrevantLinks\\Lib\\Delphi3;' "$p/user.reg" ||
        fail "$p: the setup did not put the engine's folder first on Delphi 3's search path"
done
expect_setting "$P2" Untouched --user 'Path=C:\keep'

changed="$(play)"
[ "$changed" = "0 0" ] || fail "a second run should change nothing, changed (tasks, items): $changed"

# Check mode: the same settings compare equal (flags in any form, names in any case), and
# the setup has nothing left to do.
before="$(prefix_hash)"
changed="$(play --check)"
[ "$changed" = "0 0" ] || fail "check mode with the applied settings reports changed (tasks, items): $changed"
[ "$(prefix_hash)" = "$before" ] || fail "check mode changed files in the prefixes"

# Check mode with one setting changed and one alias missing: Orders reported on both
# prefixes, "My Notes" on the second, nothing written.
"$KVTCONFIG" --prefix "$P2" alias delete "My Notes" --user >/dev/null
write_vars "$GROUP_VARS" off "$SETUP"
before="$(prefix_hash)"
changed="$(play --check)"
[ "$changed" = "1 3" ] ||
    fail "check mode should report Orders on 2 prefixes and My Notes on 1, changed (tasks, items): $changed"
[ "$(prefix_hash)" = "$before" ] || fail "check mode changed files in the prefixes"
expect_setting "$P1" Orders --global 'Read Only=True'

# And for real: only those change.
changed="$(play)"
[ "$changed" = "1 3" ] ||
    fail "Orders on 2 prefixes and My Notes on 1 should change, changed (tasks, items): $changed"
expect_setting "$P2" "My Notes" --user 'Show GUIDs=True'
expect_setting "$P2" Orders --global 'Read Only=False'

# Check mode with the setup undone on the second prefix: its setup alone is reported.
"$KVTCONFIG" --prefix "$P2" setup --undo >/dev/null
before="$(prefix_hash)"
changed="$(play --check)"
[ "$changed" = "1 1" ] ||
    fail "check mode should report the setup of the second prefix alone, changed (tasks, items): $changed"
[ "$(prefix_hash)" = "$before" ] || fail "check mode changed files in the prefixes"

# A prefix that is not there yet, aliases only (kvt_setup left at its default): check mode
# reports both aliases and leaves it missing; a real run makes it.
P3="$WORK/prefix-three"
write_vars "$GROUP_VARS" true "" "[\"$P3\"]"
changed="$(play --check)"
[ "$changed" = "1 2" ] || fail "check mode on a new prefix should report 2 aliases, changed (tasks, items): $changed"
[ ! -e "$P3" ] || fail "check mode made the prefix $P3"
changed="$(play)"
[ "$changed" = "1 2" ] || fail "a new prefix should get 2 aliases, changed (tasks, items): $changed"
expect_setting "$P3" Orders --global 'Read Only=True'
expect_setting "$P3" "My Notes" --user 'Prefetch Threshold=100'

echo "The Ansible example: every check passed."
