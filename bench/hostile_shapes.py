"""Whole runs of the program against replies of hostile shapes, for
bench/hostile-shapes.sh (which builds everything, writes the bodies and starts
the service, then runs this).

Each run is one process of the program (the test probe, pointed at the local
service), standard output to /dev/null. Its CPU time (user + system) and peak
resident size come from wait4. The cases (shape, size) take turns, the order
rotated every round and reversed every other, so that the machine's drift
falls on all alike; the figure of a case is the median of its runs. A run is
stopped at a CPU limit (RLIMIT_CPU); a case that reaches it is not run again
and its CPU is given as "> limit".

Goals: every shape at most 3 times the plain reply's CPU at the same size; a
body twice the size at most 2.2 times the CPU; a peak of at most 256 MiB.
Exits 1 when a goal fails.
"""
import argparse
import os
import re
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import threading

SHAPES = [
    ("plain", "plain (the real reply's records)"),
    ("data", 'repeated "data"'),
    ("colliding", "colliding texts"),
    ("distinct", "distinct texts (same form, not colliding)"),
    ("empty", "empty records"),
    ("nulls", "nulls"),
    ("tabs", "tabs"),
    ("linefeeds", "line feeds"),
    ("invalid", "invalid bytes"),
    ("ideographs", "ideographs"),
    ("escapes", "escaped controls"),
]
MIB = 1 << 20
PLAIN_RATIO = 3.0
DOUBLING = 2.2
PEAK_MIB = 256


def run_once(probe, env, cwd, cap):
    """One run: (cpu seconds, peak KiB, status text, capped)."""
    with tempfile.TemporaryFile() as err:

        def limits():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            resource.setrlimit(resource.RLIMIT_CPU, (cap, cap + 2))

        child = subprocess.Popen([probe], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limits)
        pidfd = os.pidfd_open(child.pid)
        # The CPU limit does not cover a run that waits; the wall limit does.
        timer = threading.Timer(3 * cap + 30,
                                lambda: signal.pidfd_send_signal(pidfd, signal.SIGKILL))
        timer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
            os.close(pidfd)
        child.returncode = os.waitstatus_to_exitcode(status)
        cpu = usage.ru_utime + usage.ru_stime
        err.seek(0)
        text = err.read().decode("utf-8", "replace").strip().splitlines()
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        if sig in (signal.SIGXCPU, signal.SIGKILL):
            return cpu, usage.ru_maxrss, "stopped at the CPU limit", True
        return cpu, usage.ru_maxrss, f"killed by {signal.Signals(sig).name}", False
    code = os.WEXITSTATUS(status)
    if code == 0:
        return cpu, usage.ru_maxrss, "drawn", False
    line = text[-1] if text else ""
    # The error line: the date and time, the query's own words up to a
    # full-width colon, then the cause.
    line = re.sub(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", "", line)
    line = line.split("\uff1a", 1)[-1]
    return cpu, usage.ru_maxrss, f"status {code}: {line}", False


def output_bytes(probe, env, cwd, cap):
    """The bytes one untimed run writes to standard output."""

    def limits():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_CPU, (cap, cap + 2))

    with subprocess.Popen([probe], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          preexec_fn=limits) as child:
        total = 0
        while chunk := child.stdout.read(1 << 20):
            total += len(chunk)
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--state", required=True)
    ap.add_argument("--bodies", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--sizes", required=True, help="comma-separated bytes")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cap", type=int, default=20, help="CPU seconds a run may take")
    ap.add_argument("--shapes", default=",".join(s for s, _ in SHAPES))
    ap.add_argument("--out", help="also write the table here")
    ap.add_argument("--output-bytes", action="store_true",
                    help="then count what one more run of each case writes")
    args = ap.parse_args()

    sizes = [int(s) for s in args.sizes.split(",")]
    names = dict(SHAPES)
    shapes = args.shapes.split(",")
    if "plain" not in shapes:
        shapes.insert(0, "plain")
    cases = [(shape, size) for shape in shapes for size in sizes]
    # A fixed surrounding: no East Asian mode (the colliding texts are made
    # for it), tab width 8, no settings file in the working directory.
    cwd = tempfile.mkdtemp(prefix="hostile-shapes-")
    env = {
        "PATH": "/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "TOLVANE_EAST_ASIAN": "0",
        "TABWIDTH": "8",
        "TOLVANE_PROBE_HOST": args.host,
        "TOLVANE_PROBE_ROOTS": os.path.join(args.state, "ca.pem"),
    }
    control = os.path.join(args.state, "body")

    cpu = {c: [] for c in cases}
    peak = {c: [] for c in cases}
    outcome = {}
    capped = set()
    for r in range(args.runs):
        shift = (r * 7) % len(cases)
        order = cases[shift:] + cases[:shift]
        if r % 2:
            order.reverse()
        for case in order:
            if case in capped:
                continue
            shape, size = case
            with open(control, "w") as f:
                f.write(os.path.join(args.bodies, f"{shape}-{size}.json"))
            seconds, kib, status, over = run_once(args.probe, env, cwd, args.cap)
            cpu[case].append(seconds)
            peak[case].append(kib)
            if over:
                capped.add(case)
            if case in outcome and outcome[case] != status and not over:
                outcome[case] += f"; also {status}"
            else:
                outcome.setdefault(case, status)
            print(f"round {r + 1}: {shape} {size / MIB:.2f} MiB: {seconds * 1000:.0f} ms "
                  f"{kib / 1024:.1f} MiB {status}", file=sys.stderr, flush=True)
    written = {}
    if args.output_bytes:
        for case in cases:
            if case not in capped:
                shape, size = case
                with open(control, "w") as f:
                    f.write(os.path.join(args.bodies, f"{shape}-{size}.json"))
                written[case] = output_bytes(args.probe, env, cwd, args.cap)
    os.rmdir(cwd)

    for size in sizes:
        if not outcome[("plain", size)].startswith("drawn"):
            sys.exit(f"hostile-shapes: the plain reply of {size} bytes was not drawn: "
                     f"{outcome[('plain', size)]}")

    def median(case):
        return statistics.median(cpu[case])

    def ms(case):
        text = f"{median(case) * 1000:,.0f}"
        return f"> {args.cap * 1000:,}" if case in capped else text

    failures = []
    lines = [
        "| Shape | Body | Outcome | CPU (median) | CPU/MiB | × plain | × half the size | Peak | Goals |",
        "|---|---:|---|---:|---:|---:|---:|---:|---|",
    ]
    if args.output_bytes:
        lines[0] = lines[0].replace("| Outcome |", "| Outcome | Output |")
        lines[1] = lines[1].replace("|---|---:|---|", "|---|---:|---|---:|")
    for shape in shapes:
        for i, size in enumerate(sizes):
            case = (shape, size)
            mib = size / MIB
            m = median(case)
            plain = median(("plain", size))
            ratio = m / plain
            over = case in capped
            goals = []
            ratio_text = f"{'> ' if over else ''}{ratio:.2f}"
            if ratio > PLAIN_RATIO:
                goals.append(f"over {PLAIN_RATIO:g}× plain")
            double_text = ""
            if i > 0 and sizes[i - 1] * 2 in range(size - MIB, size + MIB):
                half = (shape, sizes[i - 1])
                d = m / median(half)
                if half in capped:
                    double_text = "?"
                else:
                    double_text = f"{'> ' if over else ''}{d:.2f}"
                    if d > DOUBLING:
                        goals.append(f"over {DOUBLING:g}× the half size")
            p = statistics.median(peak[case]) / 1024
            if p > PEAK_MIB:
                goals.append(f"peak over {PEAK_MIB} MiB")
            runs = len(cpu[case])
            failures += [f"{shape} {mib:.2f} MiB: {g}" for g in goals]
            output = ""
            if args.output_bytes:
                output = f" {written[case] / MIB:,.2f} MiB |" if case in written else " |"
            lines.append(
                f"| {names.get(shape, shape)} | {mib:.2f} MiB | {outcome[case]} |{output} {ms(case)} ms"
                f"{'' if runs >= args.runs else f' ({runs} run)'} "
                f"| {'> ' if over else ''}{m * 1000 / mib:,.1f} ms | {ratio_text} | {double_text} | {p:,.1f} MiB "
                f"| {'met' if not goals else '**' + '; '.join(goals) + '**'} |")
    table = "\n".join(lines)
    print(table)
    summary = (f"{len(failures)} goal(s) failed" if failures else "every goal met") + (
        f" (CPU at most {PLAIN_RATIO:g}× plain, × {DOUBLING:g} for twice the size, "
        f"peak at most {PEAK_MIB} MiB; {args.runs} runs a case, CPU limit {args.cap} s)")
    print(summary)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table + "\n\n" + summary + "\n")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
