"""A parent process for a script, to be killed by a test, and what is needed to watch the
script then."""

import os
import signal

# Starts the command it is given as its child, prints the child's process id and waits for it:
# the parent whose death the script has to notice.
STARTER = ("import subprocess, sys\n"
           "child = subprocess.Popen(sys.argv[1:])\n"
           "print(child.pid, flush=True)\n"
           "child.wait()\n")


def kill_group(group):
    """Kills what a case may have left in the starter's process group."""
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass


def ended(pid):
    """Whether the process has ended: gone, or a zombie that nobody has reaped yet."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True
