#!/bin/sh
# Whole runs of the program against curl, turn about, both trusting only the
# local service's test CA and both given the service by name (localhost), so
# that each run resolves a name as every real run does. The program is the
# build's test probe (the service and roots come from the environment; the
# rest is the program as built). Then `tolvane -author` against
# `curl --version`.
#
#   bench/against-curl.sh [build dir] [runs]     (default build/release, 200)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/release}" && pwd)
runs=${2:-200}
. "$src/bench/local-service.sh"

cmake --build "$build" --target rates_serve tolvane_probe >/dev/null
start_service

PYTHONPATH="$src/bench" python3 - "$build/tests/app/tolvane_probe" "$state/ca.pem" "$port" "$runs" <<'PY'
import os, sys
from turnabout import mean, median, turn_about
probe, ca, port, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
url = f"https://localhost:{port}/exchanges/ns/getLatest"
env = dict(os.environ, TOLVANE_PROBE_HOST=f"localhost:{port}", TOLVANE_PROBE_ROOTS=ca,
           TOLVANE_EAST_ASIAN="0")
pairs = [
    ("whole run, localhost", {"tolvane": ([probe], env),
                              "curl": (["curl", "-s", "-o", "/dev/null", "-X", "POST", "--cacert", ca, url], None)}),
    ("about block", {"tolvane -author": ([probe, "-author"], env),
                     "curl --version": (["curl", "--version"], None)}),
]
for title, commands in pairs:
    times = turn_about(commands, runs)
    for k, t in times.items():
        print(f"{title:22} {k:16} median {median(t):6.2f} ms  mean {mean(t):6.2f} ms  min {min(t):6.2f} ms")
    a, b = (median(t) for t in times.values())
    print(f"{title:22} ratio {a / b:.2f} (medians, {runs} runs each)")
PY
