#!/bin/sh
# The rate table's render of several builds side by side, each timed inside
# its process (table_render_driver --timed): the render into a writer that
# keeps nothing (--discard, the render's own work), the render to /dev/null,
# and the first build's bare write loop of the same output (--replay); as a
# reference, the first build's renderer written for the rate table's seven
# columns alone (--floor), and two parts of the work of any renderer of the
# records, timed alone: reading every record and checking its texts
# (--read), and copying every record's texts once (--copy). The builds take
# turns, rotated every round, so that the machine's drift falls on all alike.
#
#   bench/table-timed.sh [-r rows] [-n rounds] <build dir> [<build dir> ...]
#                                       (default 100000 rows, 9 rounds)
#
# Prints per build the median time of its own work, as CPU time (what other
# work on a shared machine takes from it is not counted) and over the
# hand-written renderer's; the median wall time of the render and its ratio
# to the write loop's; and the peak memory of the whole process drawing the
# table to /dev/null (GNU time's maximum resident set, median of three runs).
set -eu
rows=100000
rounds=9
while getopts r:n: opt; do
  case $opt in
    r) rows=$OPTARG ;;
    n) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r rows] [-n rounds] <build dir> ..." >&2; exit 2; }
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
first=$(cd "$1" && pwd)/bench/table_render_driver
"$first" --tsv "$rows" >"$state/rows.tsv"
"$first" <"$state/rows.tsv" >"$state/table.txt"
for b in "$@"; do
  d=$(cd "$b" && pwd)/bench/table_render_driver
  "$d" <"$state/rows.tsv" | cmp -s - "$state/table.txt" || { echo "$b draws another table" >&2; exit 1; }
done
"$first" --floor <"$state/rows.tsv" | cmp -s - "$state/table.txt" ||
  { echo "the floor renderer draws another table" >&2; exit 1; }

python3 - "$state/rows.tsv" "$state/table.txt" "$rounds" "$@" <<'PY'
import os, statistics, subprocess, sys
tsv, text, rounds, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
drivers = [os.path.join(os.path.abspath(b), "bench", "table_render_driver") for b in builds]

def timed_ms(args, stdin):
    # --timed writes "cpu_ns wall_ns" of the timed stretch to standard error.
    with open(stdin, "rb") as f, open(os.devnull, "wb") as null:
        done = subprocess.run(args + ["--timed"], stdin=f, stdout=null, stderr=subprocess.PIPE,
                              check=True)
    cpu, wall = done.stderr.split()[:2]
    return int(cpu) / 1e6, int(wall) / 1e6

def wall_ms(args, stdin):
    return timed_ms(args, stdin)[1]

def peak_kib(args, stdin):
    with open(stdin, "rb") as f:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *args], stdin=f,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(done.stderr.decode().strip().splitlines()[-1])

# Each turn: the driver and the flag that picks its renderer.
turns = [(d, []) for d in drivers] + [(drivers[0], ["--floor"])]
own = {i: [] for i in range(len(turns))}
render = {i: [] for i in range(len(turns))}
writes = []
parts = {"--read": [], "--copy": []}
for r in range(rounds):
    order = list(range(len(turns)))
    order = order[r % len(order):] + order[:r % len(order)]
    for i in order:
        d, flags = turns[i]
        own[i].append(timed_ms([d, *flags, "--discard"], tsv)[0])
        render[i].append(wall_ms([d, *flags], tsv))
    writes.append(wall_ms([drivers[0], "--replay"], text))
    for flag, times in parts.items():
        times.append(wall_ms([drivers[0], flag], tsv))

w = statistics.median(writes)
by_hand = statistics.median(own[len(turns) - 1])
print(f"write loop: {w:.1f} ms (median of {rounds})")
print("| Build | Render's own work (--discard, CPU) | Own work / by hand | Render alone (wall) "
      "| Render / write loop | Peak RSS |")
print("|---|---:|---:|---:|---:|---:|")
names = builds + [f"{builds[0]} --floor (the seven columns alone, by hand)"]
for i, b in enumerate(names):
    o, r = statistics.median(own[i]), statistics.median(render[i])
    d, flags = turns[i]
    p = statistics.median([peak_kib([d, *flags], tsv) for _ in range(3)])
    print(f"| {b} | {o:.1f} ms | {o / by_hand:.2f} | {r:.1f} ms | {r / w:.2f} | {p:,} KiB |")
print(f"parts of any renderer's work, alone: reading and checking the records "
      f"{statistics.median(parts['--read']):.1f} ms (--read), copying their texts "
      f"{statistics.median(parts['--copy']):.1f} ms (--copy)")
PY
