"""Shared start-up of the cluster tests: the engine argument, the skip without a cluster, a
temporary folder for the test's files."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77  # ctest's SKIP_RETURN_CODE of these tests


def node_states():
    """{node: Slurm state} of the cluster of $SLURM_CONF (or of scripts/testcluster.sh when it
    runs); {} when no controller answers."""
    if not os.environ.get("SLURM_CONF"):
        # The test cluster, when it runs (stopped, it leaves its configuration but no pid file).
        if not os.path.exists("/tmp/qrj-testcluster/slurmctld.pid"):
            return {}
        os.environ["SLURM_CONF"] = "/tmp/qrj-testcluster/slurm.conf"
    if not shutil.which("sinfo"):
        return {}
    out = subprocess.run(["sinfo", "-h", "-N", "-o", "%N %T"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         universal_newlines=True)
    if out.returncode != 0:
        return {}
    return dict(line.split()[:2] for line in out.stdout.splitlines() if len(line.split()) >= 2)


def in_service(state):
    return state.startswith(("idle", "mixed", "alloc"))


def cluster_up(nodes=1):
    """True when at least NODES nodes of the Slurm cluster of $SLURM_CONF (or of
    scripts/testcluster.sh) are in service (idle, mixed or allocated)."""
    return sum(in_service(s) for s in node_states().values()) >= nodes


def run_suite(prefix, setup, nodes=1):
    """argv: FOLDER ENGINE [unittest arguments]. Calls setup(folder, engine, tmp) and runs the
    test cases of __main__; returns the process status. On Slurm, skipped unless NODES nodes
    are in service."""
    folder, engine = os.path.abspath(sys.argv[1]), sys.argv[2]
    if engine == "slurm" and not cluster_up(nodes):
        if cluster_up():
            print("fewer than %d Slurm nodes in service (scripts/testcluster.sh start --nodes %d); skipped"
                  % (nodes, nodes))
        else:
            print("no Slurm cluster (start one with scripts/testcluster.sh start); skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        setup(folder, engine, tmp)
        result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False).result
        return 0 if result.wasSuccessful() else 1
