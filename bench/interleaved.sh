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
  PYTHONPATH="$src/bench" python3 - "$build/tests/app/tolvane_probe" "$other/tests/app/tolvane_probe" "$runs" <<'EOF'
import sys
from turnabout import mean, median, turn_about
a, b, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = turn_about({"A": ([a], None), "B": ([b], None)}, runs)
for label, name in (("A", a), ("B", b)):
    t = times[label]
    print(f"{label} {name}: median {median(t):.2f} ms, mean {mean(t):.2f} ms, min {min(t):.2f} ms ({runs} runs)")
print(f"A/B: median {median(times['A']) / median(times['B']):.3f}, mean {mean(times['A']) / mean(times['B']):.3f}")
EOF
