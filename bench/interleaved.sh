#!/bin/sh
# Whole runs of two builds of the program, interleaved: run A, run B, run A,
# ... against the same local HTTPS rate service, so that the machine's drift
# from minute to minute falls on both alike. Each build's test probe is used
# (it takes the service address and roots from the environment), so any two
# commits can be compared without reconfiguring either.
#
#   bench/interleaved.sh <build dir> <other build dir> [runs]   (default 300)
#
# Prints the median and mean wall time of each and the ratio of the first to
# the second. <build dir> also provides bench/rates_serve. TOLVANE_BENCH_HOST
# names the service (default 127.0.0.1; localhost makes each run resolve).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
other=$(cd "$2" && pwd)
runs=${3:-300}
. "$src/bench/local-service.sh"

cmake --build "$build" --target rates_serve tolvane_probe >/dev/null
start_service

TOLVANE_PROBE_HOST="${TOLVANE_BENCH_HOST:-127.0.0.1}:$port" TOLVANE_PROBE_ROOTS="$state/ca.pem" \
  python3 - "$build/tests/app/tolvane_probe" "$other/tests/app/tolvane_probe" "$runs" <<'EOF'
import statistics, subprocess, sys, time
a, b, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = {a: [], b: []}
for name in (a, b):  # both must work before anything is timed
    subprocess.run([name], stdout=subprocess.DEVNULL, check=True)
for i in range(runs):
    for name in ((a, b) if i % 2 == 0 else (b, a)):
        start = time.perf_counter()
        subprocess.run([name], stdout=subprocess.DEVNULL, check=True)
        times[name].append((time.perf_counter() - start) * 1000)
for label, name in (("A", a), ("B", b)):
    t = times[name]
    print(f"{label} {name}: median {statistics.median(t):.2f} ms, mean {statistics.mean(t):.2f} ms, "
          f"min {min(t):.2f} ms ({runs} runs)")
print(f"A/B: median {statistics.median(times[a]) / statistics.median(times[b]):.3f}, "
      f"mean {statistics.mean(times[a]) / statistics.mean(times[b]):.3f}")
EOF
