#!/usr/bin/python
# The compiler setup of a Wine prefix, through "kvtconfig setup": the program plans, runs,
# records the run and says whether it changed anything.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kvt_setup
short_description: Runs the compiler setup of the engine in a Wine prefix
description:
  - Installs or removes the engine's design environment for one of the Borland compilers
    with C(kvtconfig setup), answering its questions with yes. kvtconfig records what the
    run changed, so C(kvtconfig setup --undo) can take it back.
  - C(changed) comes from kvtconfig, which tells whether the run changed anything. Check
    mode runs C(kvtconfig setup --dry-run), whose plan lists only what would change; with
    C(--diff) the task shows the registry values (before and after) and the files concerned.
options:
  prefix:
    description: The Wine prefix. One that does not exist yet is made (not in check mode).
    type: path
    required: true
  environment:
    description: The compiler, as the setup names it.
    type: str
    required: true
    choices: ["Delphi 2", "Delphi 3", "Delphi 4", "Delphi 5", "C++Builder 1", "C++Builder 3",
              "C++Builder 4"]
  state:
    description: C(installed) installs the design environment, C(removed) removes it.
    type: str
    choices: [installed, removed]
    default: installed
  tools:
    description: Also redirects (installed) or restores (removed) the database tools.
    type: bool
    default: false
  generate:
    description: Generates the engine's interface files into this folder (a Windows path).
    type: str
  demo:
    description: Installs the demo project with the design environment.
    type: bool
    default: true
  kvtconfig:
    description: The kvtconfig program.
    type: path
    default: kvtconfig
"""

EXAMPLES = r"""
- name: Delphi 3 with the engine's design environment and tools
  kvt.config.kvt_setup:
    prefix: /home/anna/.wine
    environment: Delphi 3
    state: installed
    tools: true
"""

RETURN = r"""
plan:
  description: The run's plan as C(kvtconfig setup --json) prints it (files, registry).
  returned: always
  type: dict
log:
  description: The run's log lines.
  returned: when not in check mode
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvt.config.plugins.module_utils.kvtconfig import (
    is_prefix, run_kvtconfig)


def difference(answer):
    """The plan's registry values, before and after, and its files with what happens to each."""
    before, after = {}, {}
    for value in answer.get("registry", []):
        name = "%s\\%s" % (value["key"], value["value"])
        before[name] = value["before"]
        after[name] = value["after"]
    for step in answer.get("files", []):
        after[step["path"]] = step["action"]
    return {"before": before, "after": after}


def main():
    module = AnsibleModule(
        argument_spec=dict(
            prefix=dict(type="path", required=True),
            environment=dict(type="str", required=True,
                             choices=["Delphi 2", "Delphi 3", "Delphi 4", "Delphi 5",
                                      "C++Builder 1", "C++Builder 3", "C++Builder 4"]),
            state=dict(type="str", choices=["installed", "removed"], default="installed"),
            tools=dict(type="bool", default=False),
            generate=dict(type="str"),
            demo=dict(type="bool", default=True),
            kvtconfig=dict(type="path", default="kvtconfig"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    if module.check_mode and not is_prefix(p["prefix"]):
        module.exit_json(changed=True, plan={},
                         msg="%s is no prefix yet: it would be made" % p["prefix"])
    args = ["setup", "--env", p["environment"],
            "--install" if p["state"] == "installed" else "--remove", "--yes", "--json"]
    if p["tools"]:
        args.append("--tools")
    if p["generate"]:
        args += ["--generate", p["generate"]]
    if not p["demo"]:
        args.append("--no-demo")
    if module.check_mode:
        args.append("--dry-run")
    answer = run_kvtconfig(module, p["prefix"], args)
    result = dict(changed=answer["changed"],
                  plan={k: answer.get(k) for k in ("environment", "proposals", "files",
                                                   "registry")})
    if "log" in answer:
        result["log"] = answer["log"]
    if module._diff and answer["changed"]:
        result["diff"] = difference(answer)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
