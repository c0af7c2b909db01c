#!/bin/sh
# The rate table of two builds side by side: each build's
# bench/table_render_driver on the same rows, and the bare writes of the
# output (--replay), taking turns (the order reversed every other round) so
# that the machine's drift falls on all alike. Whole processes to /dev/null.
#
#   bench/table-builds.sh <build dir> <other build dir> [rows] [rounds]
#                                       (default 100000 rows, 7 rounds)
#
# Prints, per program, the median CPU time (user + system) and its ratio to
# the bare writes, and the median peak resident set of three more runs.
set -eu
a=$(cd "$1" && pwd)/bench/table_render_driver
b=$(cd "$2" && pwd)/bench/table_render_driver
rows=${3:-100000}
rounds=${4:-7}
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
"$a" --tsv "$rows" >"$state/rows.tsv"
"$a" <"$state/rows.tsv" >"$state/table.txt"
"$b" <"$state/rows.tsv" | cmp -s - "$state/table.txt" || { echo "the builds' tables differ" >&2; exit 1; }

python3 - "$a" "$b" "$state/rows.tsv" "$state/table.txt" "$rounds" <<'PY'
import os, statistics, subprocess, sys
a, b, tsv, text, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
programs = [("first build", [a], tsv), ("second build", [b], tsv), ("bare writes", [a, "--replay"], text)]

def cpu(argv, stdin):
    fin, fout = os.open(stdin, os.O_RDONLY), os.open("/dev/null", os.O_WRONLY)
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, fin, 0), (os.POSIX_SPAWN_DUP2, fout, 1)])
    _, status, ru = os.wait4(pid, 0)
    os.close(fin)
    os.close(fout)
    if status != 0:
        sys.exit(f"{argv[0]} failed")
    return (ru.ru_utime + ru.ru_stime) * 1000

def peak(argv, stdin):
    with open(stdin, "rb") as f:
        out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdin=f,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(out.stderr.decode().strip().splitlines()[-1])

times = {name: [] for name, _, _ in programs}
for i in range(rounds):
    for name, argv, stdin in (programs if i % 2 == 0 else list(reversed(programs))):
        times[name].append(cpu(argv, stdin))
floor = statistics.median(times["bare writes"])
print("| Program | CPU (median) | CPU / bare writes | Peak RSS (median) |")
print("|---|---:|---:|---:|")
for name, argv, stdin in programs:
    m = statistics.median(times[name])
    rss = statistics.median(peak(argv, stdin) for _ in range(3))
    print(f"| {name} | {m:,.1f} ms | {m / floor:.2f} | {rss:,.0f} KiB |")
PY
