"""Where to kill a program: its system calls recorded by strace (one file per process, descriptors shown
with their paths), and the calls of one phase of the main process numbered as strace's
"inject=<call>:signal=KILL:when=<n>" counts them (per call, per process).

    calls = recorded_calls(sb, argv, trace_dir)          # the main process's calls, in order
    for k in kill_points(calls, start, keep): ...        # KillPoint(syscall, nth, line)
    sb.run(kill_argv(point, argv))
"""

import dataclasses
import os
import re

KILLED_CALLS = ["rename", "renameat", "renameat2", "symlink", "symlinkat", "unlink", "unlinkat", "openat",
                "write", "fsync", "fdatasync", "syncfs"]
_CALL = re.compile(r"^([a-z0-9_]+)\(")


@dataclasses.dataclass
class KillPoint:
    syscall: str
    nth: int  # the how-manieth call of `syscall` in the main process
    line: str  # as strace showed it in the recorded run

    def __str__(self):
        return f"{self.syscall} #{self.nth}: {self.line[:160]}"


def trace_argv(argv, prefix):
    """`argv` run under strace, each process's calls of KILLED_CALLS written to prefix.<pid>."""
    return ["strace", "-f", "-ff", "-y", "-qq", "-s", "64", "-e", "trace=execve," + ",".join(KILLED_CALLS),
            "-o", prefix] + list(argv)


def kill_argv(point, argv):
    """`argv` killed (SIGKILL) at `point`; the trace itself is thrown away."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={point.syscall}",
            "-e", f"inject={point.syscall}:signal=KILL:when={point.nth}"] + list(argv)


def main_calls(trace_dir, program):
    """The calls of the process that executed `program` (the first one traced), in order."""
    for name in os.listdir(trace_dir):
        with open(os.path.join(trace_dir, name), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        if lines and lines[0].startswith(f'execve("{program}"'):
            return lines
    raise AssertionError(f"no traced process executed {program} in {trace_dir}")


def numbered(lines):
    """(syscall, nth, line) for each complete call of KILLED_CALLS, counted as strace's injection does."""
    counts = {}
    out = []
    for line in lines:
        m = _CALL.match(line)
        if not m or m.group(1) not in KILLED_CALLS:
            continue
        name = m.group(1)
        counts[name] = counts.get(name, 0) + 1
        out.append((name, counts[name], line))
    return out


def kill_points(lines, starts, keep):
    """The numbered calls from a few calls before the first one for which `starts(line)` is true up to
    the end, those for which `keep(syscall, line)` is true."""
    calls = numbered(lines)
    first = next((i for i, (_, _, line) in enumerate(calls) if starts(line)), None)
    if first is None:
        raise AssertionError("the recorded run never reached the phase to kill in")
    return [KillPoint(name, nth, line) for name, nth, line in calls[max(0, first - 3):] if keep(name, line)]
