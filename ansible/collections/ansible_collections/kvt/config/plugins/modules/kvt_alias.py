#!/usr/bin/python
# The engine's database aliases of a Wine prefix in a wanted state, through
# "kvtconfig alias apply": the program compares, changes and says what changed.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kvt_alias
short_description: Keeps database aliases of a Wine prefix as wanted
description:
  - Creates, changes or deletes the engine's database aliases in a Wine prefix with
    C(kvtconfig alias apply), in one registry operation (one save, or one batch through a
    running Wine server).
  - C(changed) and the difference come from kvtconfig itself. Check mode runs
    C(kvtconfig alias apply --dry-run), which writes nothing; with C(--diff) the task shows
    each setting that changes, before and after.
options:
  prefix:
    description: The Wine prefix. One that does not exist yet is made (not in check mode).
    type: path
    required: true
  name:
    description: The alias. Letter case does not tell aliases apart; a change of case alone
      renames it.
    type: str
  scope:
    description: C(global) for all users, C(user) for the connecting user. With
      I(definitions), leave it out to let each definition name its own scope.
    type: str
    choices: [global, user]
  values:
    description: Settings by the names C(kvtconfig alias show) prints (C(Path),
      C(Read Only), ..., in any letter case). Flags take true/false (yes/no, on/off, 1/0),
      texts strings or whole numbers. Settings not named are left as they are.
    type: dict
    default: {}
  definitions:
    description: Several aliases at once, each C({name, scope, settings}) as
      C(kvtconfig alias export --json) prints them (or C({name, scope, absent: true})).
    type: list
    elements: dict
  state:
    description: C(absent) deletes the alias I(name).
    type: str
    choices: [present, absent]
    default: present
  exact:
    description: Deletes the aliases of the scope (of both scopes when none is given) that
      are not named here.
    type: bool
    default: false
  kvtconfig:
    description: The kvtconfig program.
    type: path
    default: kvtconfig
notes:
  - Runs as the connecting user, so user aliases land in that user's part of the prefix.
"""

EXAMPLES = r"""
- name: The orders database for everyone
  kvt.config.kvt_alias:
    prefix: /home/anna/.wine
    name: Orders
    scope: global
    values:
      Path: 'C:\data\orders.mdb'
      Read Only: true

- name: Exactly these aliases, as another prefix exported them
  kvt.config.kvt_alias:
    prefix: /srv/wine/accounts
    definitions: "{{ lookup('file', 'aliases.json') | from_json }}"
    exact: true
"""

RETURN = r"""
changes:
  description: What changed (or would), as C(kvtconfig alias apply --json) lists it.
  returned: always
  type: list
  elements: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvt.config.plugins.module_utils.kvtconfig import (
    CHANGED, DONE, is_prefix, run_kvtconfig)

import json


def difference(changes):
    """The changes as Ansible's diff: for each alias the settings that change."""
    before, after = {}, {}
    for change in changes:
        key = "%s/%s" % (change["scope"], change["name"])
        if change.get("renamed_from"):
            before.setdefault(key, {})["(name)"] = change["renamed_from"]
            after.setdefault(key, {})["(name)"] = change["name"]
        for setting, values in change["settings"].items():
            if change["action"] != "create":
                before.setdefault(key, {})[setting] = values["before"]
            if change["action"] != "delete":
                after.setdefault(key, {})[setting] = values["after"]
        if change["action"] == "create":
            after.setdefault(key, {})
        if change["action"] == "delete":
            before.setdefault(key, {})
    return {"before": before, "after": after}


def main():
    module = AnsibleModule(
        argument_spec=dict(
            prefix=dict(type="path", required=True),
            name=dict(type="str"),
            scope=dict(type="str", choices=["global", "user"]),
            values=dict(type="dict", default={}),
            definitions=dict(type="list", elements="dict"),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            exact=dict(type="bool", default=False),
            kvtconfig=dict(type="path", default="kvtconfig"),
        ),
        mutually_exclusive=[["name", "definitions"]],
        required_one_of=[["name", "definitions"]],
        supports_check_mode=True,
    )
    p = module.params
    if p["name"] is not None:
        entry = {"name": p["name"], "scope": p["scope"] or "global"}
        if p["state"] == "absent":
            entry["absent"] = True
        else:
            entry["settings"] = p["values"]
        document = [entry]
        scope = entry["scope"]
    else:
        if p["state"] == "absent":
            module.fail_json(msg="state=absent goes with name; in definitions, give an alias "
                                 "\"absent: true\"")
        document = p["definitions"]
        scope = p["scope"]

    if module.check_mode and not is_prefix(p["prefix"]):
        # kvtconfig reads only prefixes that exist: everything here would be made.
        wanted = [d for d in document if not d.get("absent")]
        module.exit_json(
            changed=bool(wanted), changes=[],
            msg="%s is no prefix yet: it would be made" % p["prefix"],
            diff={"before": {}, "after": {"%s/%s" % (d.get("scope", scope), d["name"]):
                                          d.get("settings", {}) for d in wanted}})

    args = ["alias", "apply", "-", "--json"]
    if scope:
        args.append("--" + scope)
    if p["exact"]:
        args.append("--exact")
    if module.check_mode:
        args.append("--dry-run")
    answer = run_kvtconfig(module, p["prefix"], args, data=json.dumps(document),
                           ok=(DONE, CHANGED))
    result = dict(changed=answer["changed"], changes=answer["changes"])
    if module._diff:
        result["diff"] = difference(answer["changes"])
    module.exit_json(**result)


if __name__ == "__main__":
    main()
