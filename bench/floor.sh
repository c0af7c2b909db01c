#!/bin/sh
# Whole runs of the program against its floor and curl, turn about in one run
# against one local HTTPS rate service, each given the service by name
# (localhost) and trusting only its test CA:
#   - the program, as the build's test probe (service and roots from the
#     environment, the rest as built);
#   - bench/floor_client: the same lookup, handshake (same OpenSSL build, same
#     groups and suites) and request head in plain C, the body to stdout;
#   - curl sending the same head.
# Each round runs the three in turn, the order reversed every other round.
# Prints, for each, the median and mean wall time, the ratio of its median and
# mean to the floor's, the median of its minor page faults (wait4) and, from 21
# more rounds under GNU time, the median of its peak resident set.
#
#   bench/floor.sh <build dir> [runs]        (default 100; 60 at least)
#
# The program's and the floor's request heads are checked to be the same bytes
# first, and both must print the body (the program its table).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-100}
if [ "$runs" -lt 60 ]; then
  echo "bench/floor.sh: 60 runs at least" >&2
  exit 2
fi
. "$src/bench/local-service.sh"

cmake --build "$build" --target rates_serve tolvane_probe floor_client >/dev/null
TOLVANE_SERVE_HEADS="$build/whole-run/last-head"
export TOLVANE_SERVE_HEADS
start_service
unset TOLVANE_SERVE_HEADS

PYTHONPATH="$src/bench" python3 - "$build" "$state" "$port" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

build, state, port, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ca = f"{state}/ca.pem"
url = f"https://localhost:{port}/exchanges/ns/getLatest"
probe_env = dict(os.environ, TOLVANE_PROBE_HOST=f"localhost:{port}", TOLVANE_PROBE_ROOTS=ca)
head = [
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76",
    "Content-Length: 0", "Accept: */*",
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6",
    "Connection: keep-alive", "Content-Type: application/json", "Dnt: 1",
    "Origin: https://www.icbc.com.cn", "Referer: https://www.icbc.com.cn/",
    'Sec-Ch-Ua: "Chromium";v="116", "Not)A;Brand";v="24", "Microsoft Edge";v="116"',
    "Sec-Ch-Ua-Mobile: ?0", 'Sec-Ch-Ua-Platform: "Windows"', "Sec-Fetch-Dest: empty",
    "Sec-Fetch-Mode: cors", "Sec-Fetch-Site: same-site", "Accept-Encoding: gzip",
]
curl = ["curl", "-s", "-o", "/dev/null", "-X", "POST", "--cacert", ca]
for field in head:
    curl += ["-H", field]
commands = {
    "tolvane": ([f"{build}/tests/app/tolvane_probe"], probe_env),
    "floor": ([f"{build}/bench/floor_client", "localhost", port, ca], None),
    "curl": (curl + [url], None),
}

# The same head from the program and the floor, and the product of each.
heads = {}
for name in ("tolvane", "floor"):
    argv, env = commands[name]
    out = subprocess.run(argv, env=env, capture_output=True, check=True).stdout
    if b"USD" not in out:
        sys.exit(f"bench/floor.sh: {name} printed no rates")
    with open(f"{state}/last-head", "rb") as f:
        heads[name] = f.read()
if heads["tolvane"] != heads["floor"]:
    sys.exit(f"bench/floor.sh: the floor's head differs from the program's:\n"
             f"{heads['tolvane']!r}\n{heads['floor']!r}")
subprocess.run(commands["curl"][0], check=True)


def once(argv, env):
    """Wall time in ms and minor faults. (The peak resident set that wait4 gives
    a child spawned from here is this interpreter's: exec keeps the larger of
    the two address spaces' peaks. It is taken under GNU time below.)"""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0] if "/" in argv[0] else f"/usr/bin/{argv[0]}", argv,
                             env if env is not None else os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1)])
        _, status, usage = os.wait4(pid, 0)
        wall = (time.perf_counter() - start) * 1000
    if status != 0:
        sys.exit(f"bench/floor.sh: {argv[0]} failed ({status})")
    return wall, usage.ru_minflt


def peak(argv, env):
    """Peak resident set in KiB, as GNU time (a small process) sees it."""
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f"{state}/peak"] + argv, env=env,
                   stdout=subprocess.DEVNULL, check=True)
    with open(f"{state}/peak") as f:
        return int(f.read().split()[-1])


names = list(commands)
got = {name: [] for name in names}
peaks = {name: [] for name in names}
for i in range(runs):
    for name in (names if i % 2 == 0 else reversed(names)):
        got[name].append(once(*commands[name]))
for i in range(21):
    for name in (names if i % 2 == 0 else reversed(names)):
        peaks[name].append(peak(*commands[name]))

med, mean = statistics.median, statistics.mean
floor_med = med(t for t, _ in got["floor"])
floor_mean = mean(t for t, _ in got["floor"])
print(f"{runs} rounds, turn about, localhost, load average {os.getloadavg()[0]:.2f}")
print("| Command | Median | Mean | Min | Median / floor | Mean / floor | Minor faults | Peak RSS |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for name in names:
    t = [w for w, _ in got[name]]
    faults = med(f for _, f in got[name])
    rss = med(peaks[name])
    print(f"| {name} | {med(t):.2f} ms | {mean(t):.2f} ms | {min(t):.2f} ms | "
          f"{med(t) / floor_med:.2f} | {mean(t) / floor_mean:.2f} | {faults:.0f} | {rss:.0f} KiB |")
PY
