#!/bin/sh
# Whole runs over a delayed link: the program and curl, turn about, through
# bench/delay_relay.py (every byte held DELAY_MS each way, default 25, so a
# round trip of twice that) to a local rate service, once a service offering
# the hybrid post-quantum group first and once one that knows X25519 only.
# Reports each median wall time in round trips (wall / RTT): a TLS 1.3
# handshake and the request make two; a HelloRetryRequest makes three.
#
#   bench/delayed-link.sh [build dir] [runs]     (default build/release, 15)
#
# Needs curl and python3. The relay accepts TCP connections at once, so TCP
# set-up costs no round trip here.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/release}" && pwd)
runs=${2:-15}
delay=${DELAY_MS:-25}
state="$build/delayed-link"
base=${TOLVANE_BENCH_PORT:-18600}

cmake --build "$build" --target rates_serve tolvane_probe >/dev/null
mkdir -p "$state"
pids=""
trap 'kill $pids 2>/dev/null' EXIT
start() {  # <what> <log> <command...>: runs it and waits until it says it is up
  log=$1; shift
  "$@" >"$log" 2>&1 &
  pids="$pids $!"
  for _ in $(seq 200); do
    grep -q -e '^serving on' -e '^relaying' "$log" && return 0
    sleep 0.05
  done
  echo "delayed-link: $* did not start (see $log)" >&2
  exit 1
}
start "$state/hybrid.log" "$build/bench/rates_serve" "$state/hybrid" $((base)) "X25519MLKEM768:X25519"
start "$state/x25519.log" "$build/bench/rates_serve" "$state/x25519" $((base + 1)) "X25519"
start "$state/relay-hybrid.log" python3 "$src/bench/delay_relay.py" $((base + 2)) $((base)) "$delay"
start "$state/relay-x25519.log" python3 "$src/bench/delay_relay.py" $((base + 3)) $((base + 1)) "$delay"

PYTHONPATH="$src/bench" python3 - "$build/tests/app/tolvane_probe" "$state" "$base" "$runs" "$delay" <<'PY'
import os, sys
from turnabout import median, turn_about
probe, state, base, runs, delay = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
rtt = 2 * delay
print(f"one-way delay {delay:g} ms, RTT {rtt:g} ms, {runs} runs each, turn about")
for name, server, relay in (("hybrid group first", "hybrid", base + 2), ("X25519 only", "x25519", base + 3)):
    ca = f"{state}/{server}/ca.pem"
    url = f"https://127.0.0.1:{relay}/exchanges/ns/getLatest"
    env = dict(os.environ, TOLVANE_PROBE_HOST=f"127.0.0.1:{relay}", TOLVANE_PROBE_ROOTS=ca,
               TOLVANE_EAST_ASIAN="0")
    times = turn_about({"tolvane": ([probe], env),
                        "curl": (["curl", "-s", "-o", "/dev/null", "-X", "POST", "--cacert", ca, url], None)},
                       runs)
    for k, t in times.items():
        m = median(t)
        print(f"{name:20} {k:8} median {m:7.1f} ms = {m / rtt:4.2f} RTT (min {min(t):.1f} ms)")
PY
