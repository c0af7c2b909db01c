#!/bin/sh
# Where one whole run goes, phase by phase, for the program built and served
# by whole-run.sh (run that first: it leaves <build>-whole/tolvane and the
# service's state):
#   - instructions of each phase (callgrind, one run; repeatable);
#   - wall time of each phase (perf trace, median of TOLVANE_PHASE_RUNS runs),
#     read off the system calls that open and close the phases.
#
#   bench/phases.sh [build dir]      (default: build-bench)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-bench"}
port=${TOLVANE_BENCH_PORT:-18443}
state="$build/whole-run"
program="$build-whole/tolvane"
runs=${TOLVANE_PHASE_RUNS:-31}

"$build/bench/rates_serve" "$state" "$port" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
sleep 0.5
"$program" >/dev/null

# Instructions, by the inclusive cost of the functions that make each phase.
valgrind --tool=callgrind --callgrind-out-file="$state/phases.cg" "$program" >/dev/null 2>&1
callgrind_annotate --inclusive=yes --threshold=100 "$state/phases.cg" 2>/dev/null | awk '
  # cost[function name] = inclusive instructions; a name is what follows the
  # file and its colon, up to the object in brackets.
  /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1; next }
  /^ *[0-9,]+ \(/ {
    n = $1; gsub(",", "", n); line = $0
    sub(/^ *[0-9,]+ \( *[0-9.]+%\) +/, "", line); sub(/ \[[^]]*\]$/, "", line)
    sub(/^[^:]*:/, "", line)
    if (!(line in cost)) cost[line] = n
  }
  function take(prefix,   f) { for (f in cost) if (index(f, prefix) == 1) return cost[f]; return 0 }
  function row(name, n) { printf "| %s | %.2f M | %.1f%% |\n", name, n / 1e6, 100 * n / total }
  END {
    main = take("main");
    exitc = take("exit");
    setup = take("SSL_CTX_new") + take("OPENSSL_init_ssl");
    index_ = take("rates::RootIndex::RootIndex(");
    hand = take("SSL_do_handshake");
    trip = take("rates::(anonymous namespace)::Exchange::roundTrip(");
    dec = take("rates::DecodeLatest(");
    rend = take("report::PrintTable(");
    printf "| Phase | Instructions | Share |\n|---|---:|---:|\n";
    row("Process start: loading, relocation, static set-up", total - main - exitc - setup);
    row("TLS library set-up (on the second thread)", setup);
    row("Trust-anchor index", index_);
    row("Resolve, connect, request and reply (handshake apart)", trip - hand);
    row("TLS handshake, chain verification included", hand);
    row("Decode", dec);
    row("Render and write", rend);
    row("Options, width set-up and the rest of main", main - index_ - trip - dec - rend);
    row("Exit", exitc);
    printf "| Whole process | %.1f M | 100%% |\n", total / 1e6;
  }'

# Wall time: the main thread'\''s system calls mark the phases.
command -v perf >/dev/null || exit 0
for _ in $(seq "$runs"); do
  perf trace -e 'brk,clone3,connect,sendmsg,recvmsg,write,exit_group' -- "$program" 2>&1 >/dev/null |
    awk -v main=0 '
      /brk\(/ && !t0 { split($0, a, "/"); split(a[2], b, " "); pid = b[1]; t0 = $1 }
      /clone3\(/ && !tc && $1 != "?" { tc = $1 }
      /connect\(/ && !tn { tn = $1 }
      /sendmsg\(/ { ns++; if (ns == 1) th = $1; if (ns == 3) tr = $1 }
      /recvmsg\(/ && tr && $0 !~ /EAGAIN/ { tl = $1 }
      /write\(fd: 1,/ { if (!tw) tw = $1; te = $1 }
      /exit_group\(/ { tx = $1 }
      END { printf "%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", tc - t0, th - tc, tr - th, tl - tr, tw - tl, te - tw, tx - te }'
done | awk '
  { for (i = 1; i <= 7; i++) v[i, NR] = $i; n = NR }
  END {
    split("Start to the request (loading, static set-up, options)|TLS set-up, index, resolve, connect (to the first handshake byte)|Handshake (to the request sent)|Request to the last reply byte|Decode (to the first line out)|Render and write|Exit", name, "|");
    printf "\n| Phase (wall, median of %d runs under perf trace) | ms |\n|---|---:|\n", n;
    for (i = 1; i <= 7; i++) {
      m = 0; for (r = 1; r <= n; r++) col[r] = v[i, r];
      # insertion sort, n is small
      for (a = 2; a <= n; a++) { x = col[a]; b = a - 1; while (b >= 1 && col[b] > x) { col[b + 1] = col[b]; b-- } col[b + 1] = x }
      printf "| %s | %.2f |\n", name[i], col[int((n + 1) / 2)];
    }
  }'
