# Running kvtconfig for the modules of this collection: one place that builds the command
# line, reads the JSON answer and turns a failure into the program's own message.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# Exit statuses of kvtconfig: 0 done, 5 done and something changed (or would).
DONE = 0
CHANGED = 5


def is_prefix(path):
    """Whether the folder is a Wine prefix already (kvtconfig makes one where it writes)."""
    return os.path.isfile(os.path.join(path, "system.reg"))


def run_kvtconfig(module, prefix, args, data=None, ok=(DONE,)):
    """Runs kvtconfig on the prefix and returns its JSON answer; fails the task with the
    program's message when it fails."""
    argv = [module.params["kvtconfig"], "--prefix", prefix] + args
    rc, out, err = module.run_command(argv, data=data, binary_data=data is None)
    if rc not in ok:
        lines = [line[len("kvtconfig: "):] if line.startswith("kvtconfig: ") else line
                 for line in err.strip().splitlines()]
        module.fail_json(msg=" ".join(lines) or "kvtconfig failed with exit status %d" % rc,
                         rc=rc, stdout=out, stderr=err, cmd=argv)
    try:
        return json.loads(out)
    except ValueError:
        module.fail_json(msg="kvtconfig did not answer in JSON", rc=rc, stdout=out,
                         stderr=err, cmd=argv)
