#!/usr/bin/env bash
# Runs docs/examples/ansible/kvt-modules.yml (the kvt.config collection's modules) with
# Debian's ansible against localhost on two temporary prefixes: the first run changes, the
# second does not, check mode with --diff shows exactly the pending difference and writes
# nothing, and a failure reports kvtconfig's own message.
#
#   tests/ansible/modules.sh PATH/TO/kvtconfig
#
# Exit status 77 (skipped) when ansible-playbook is missing, unless KVT_REQUIRE_ANSIBLE is set.
set -euo pipefail

KVTCONFIG="$(realpath "${1:?usage: modules.sh PATH/TO/kvtconfig}")"
TREE="$(cd "$(dirname "$0")/../.." && pwd)"
PLAYBOOK="$TREE/docs/examples/ansible/kvt-modules.yml"

. "$(dirname "$0")/common.sh"
export ANSIBLE_COLLECTIONS_PATH="$TREE/ansible/collections"
fail() {
    echo "FAIL: $*" >&2
    [ -f "$WORK/play.log" ] && cat "$WORK/play.log" >&2
    exit 1
}

SETUP="kvt_setup:
  env: Delphi 3
  state: installed
  tools: true
  demo: false
  generate: 'C:\\Program Files\\Vorn\\TrevantLinks\\Lib\\Delphi3'"
write_vars "$WORK/vars.yml" true "$SETUP"
write_vars "$WORK/vars-changed.yml" "off"

# Runs the playbook (ok: it must succeed; fails: it must fail); echoes the recap's
# changed=N and the number of loop items reported changed.
play() { # $1: ok|fails, $2: vars file, then ansible-playbook options
    local expect="$1" vars="$2"
    shift 2
    if ansible-playbook -i "$WORK/inventory.ini" -e "@$vars" "$@" "$PLAYBOOK" >"$WORK/play.log" 2>&1; then
        [ "$expect" = ok ] || fail "ansible-playbook $* should have failed"
    else
        [ "$expect" = fails ] || fail "ansible-playbook $* failed"
    fi
    local tasks items
    tasks="$(grep -E '^localhost +:' "$WORK/play.log" | grep -oE 'changed=[0-9]+' | cut -d= -f2)"
    items="$(grep -c '^changed: \[localhost\] => (item=' "$WORK/play.log" || true)"
    echo "$tasks $items"
}

setting() { # $1: prefix, $2: alias, $3: --global|--user, $4: setting; prints its value
    "$KVTCONFIG" --prefix "$1" alias show "$2" "$3" --json |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["settings"][sys.argv[1]])' "$4"
}

prefix_hash() {
    (cd "$WORK" && find "prefix one" prefix-two -type f -print0 | sort -z | xargs -0 sha256sum)
}

changed="$(play ok "$WORK/vars.yml")"
[ "$changed" = "2 4" ] || fail "the first run should change the aliases and the setup of 2 prefixes, changed (tasks, items): $changed"
for p in "$P1" "$P2"; do
    [ "$(setting "$p" Orders --global Path)" = 'C:\data\orders' ] || fail "$p: Orders' Path"
    [ "$(setting "$p" Orders --global 'Read Only')" = True ] || fail "$p: Orders' Read Only"
    [ "$(setting "$p" Orders --global Connect)" = 'PWD="x y";' ] || fail "$p: Orders' Connect"
    [ "$(setting "$p" "My Notes" --user 'Prefetch Threshold')" = 100 ] || fail "$p: My Notes"
    [ -f "$p/kvtconfig/last-setup/manifest.json" ] || fail "$p: no record of the setup run"
done
[ "$(setting "$P2" Untouched --user Path)" = 'C:\keep' ] || fail "an alias not named was changed"

changed="$(play ok "$WORK/vars.yml")"
[ "$changed" = "0 0" ] || fail "a second run should change nothing, changed (tasks, items): $changed"

before="$(prefix_hash)"
changed="$(play ok "$WORK/vars.yml" --check --diff)"
[ "$changed" = "0 0" ] || fail "check mode with the applied settings reports changed: $changed"

# Check mode and --diff with one setting changed: exactly that setting, on both prefixes.
changed="$(play ok "$WORK/vars-changed.yml" --check --diff)"
[ "$changed" = "1 2" ] || fail "check mode should report Orders on 2 prefixes, changed (tasks, items): $changed"
[ "$(prefix_hash)" = "$before" ] || fail "check mode changed files in the prefixes"
[ "$(grep -c '^-  *"Read Only": true' "$WORK/play.log")" = 2 ] || fail "--diff should show Read Only: true before, on both prefixes"
[ "$(grep -c '^+  *"Read Only": false' "$WORK/play.log")" = 2 ] || fail "--diff should show Read Only: false after"
if grep -E '^[-+] .*"(Path|Connect|Exclusive|Show GUIDs)"' "$WORK/play.log" >/dev/null; then
    fail "--diff shows settings that do not change"
fi

# Exact, in check mode: the alias the playbook does not name would go, from the second prefix.
changed="$(play ok "$WORK/vars.yml" --check --diff -e kvt_exact=true)"
[ "$changed" = "1 1" ] || fail "check mode with kvt_exact should report 1 prefix, changed: $changed"
grep -q '^-  *"user/Untouched": {' "$WORK/play.log" || fail "--diff should show Untouched going"
[ "$(prefix_hash)" = "$before" ] || fail "check mode changed files in the prefixes"

# A prefix that does not exist yet: check mode reports the aliases and makes nothing.
P3="$WORK/prefix-three"
sed "s|kvt_prefixes: .*|kvt_prefixes: [\"$P3\"]|" "$WORK/vars-changed.yml" >"$WORK/vars-new.yml"
changed="$(play ok "$WORK/vars-new.yml" --check)"
[ "$changed" = "1 1" ] || fail "check mode on a new prefix should report its aliases: $changed"
[ ! -e "$P3" ] || fail "check mode made the prefix $P3"

# And for real: only Orders' flag changes.
changed="$(play ok "$WORK/vars-changed.yml")"
[ "$changed" = "1 2" ] || fail "Orders on 2 prefixes should change, changed (tasks, items): $changed"
[ "$(setting "$P1" Orders --global 'Read Only')" = False ] || fail "Read Only was not applied"

# A failure says what kvtconfig said, and changes nothing.
before="$(prefix_hash)"
write_vars "$WORK/vars-bad.yml" true '' 
sed -i 's/      exclusive: "no"/      Colour: red/' "$WORK/vars-bad.yml"
play fails "$WORK/vars-bad.yml" >/dev/null
grep -q 'unknown setting \\"Colour\\"' "$WORK/play.log" || fail "the failure should carry kvtconfig's message"
[ "$(prefix_hash)" = "$before" ] || fail "a refused document changed files"

echo "The Ansible modules: every check passed."
