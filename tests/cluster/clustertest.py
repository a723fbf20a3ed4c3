"""Shared start-up of the cluster tests: the engine argument, the skip without a cluster, a
temporary folder for the test's files."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77  # ctest's SKIP_RETURN_CODE of these tests


def cluster_up():
    """True when the Slurm cluster of $SLURM_CONF (or of scripts/testcluster.sh) answers."""
    if not os.environ.get("SLURM_CONF"):
        # The test cluster, when it runs (stopped, it leaves its configuration but no pid file).
        if not os.path.exists("/tmp/qrj-testcluster/slurmctld.pid"):
            return False
        os.environ["SLURM_CONF"] = "/tmp/qrj-testcluster/slurm.conf"
    if not shutil.which("sinfo"):
        return False
    out = subprocess.run(["sinfo", "-h", "-o", "%T"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         universal_newlines=True)
    return out.returncode == 0 and any(s.startswith(("idle", "mixed", "alloc")) for s in out.stdout.split())


def run_suite(prefix, setup):
    """argv: FOLDER ENGINE [unittest arguments]. Calls setup(folder, engine, tmp) and runs the
    test cases of __main__; returns the process status."""
    folder, engine = os.path.abspath(sys.argv[1]), sys.argv[2]
    if engine == "slurm" and not cluster_up():
        print("no Slurm cluster (start one with scripts/testcluster.sh start); skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        setup(folder, engine, tmp)
        result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False).result
        return 0 if result.wasSuccessful() else 1
