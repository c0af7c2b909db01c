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
. "$src/bench/local-service.sh"
program="$build-whole/tolvane"
runs=${TOLVANE_PHASE_RUNS:-31}

start_service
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
  # A name ending in "(" matches any argument list; others must match whole.
  function take(name,   f) {
    if (name !~ /[(]$/ && name != "rates::Client::FetchLatest") return (name in cost) ? cost[name] : 0
    for (f in cost) if (index(f, name) == 1) return cost[f]
    return 0
  }
  function row(name, n) { printf "| %s | %.2f M | %.1f%% |\n", name, n / 1e6, 100 * n / total }
  END {
    main = take("main");
    threaded = take("start_thread") > 0;  # TLS set-up off the main thread
    exitc = take("exit");
    setup = take("rates::(anonymous namespace)::newTlsContext(");
    # Inlined: what the request costs beyond its exchange and the index.
    if (!setup) setup = take("rates::Client::FetchLatest") - take("rates::(anonymous namespace)::Exchange::roundTrip(") - take("rates::RootIndex::RootIndex(");
    index_ = take("rates::RootIndex::RootIndex(");
    hand = take("SSL_do_handshake");
    trip = take("rates::(anonymous namespace)::Exchange::roundTrip(");
    dec = take("rates::DecodeLatest(");
    rend = take("report::PrintTable(");
    printf "| Phase | Instructions | Share |\n|---|---:|---:|\n";
    row("Process start: loading, relocation, static set-up", total - main - exitc - (threaded ? setup : 0));
    row("TLS library set-up", setup);
    row("Trust-anchor index", index_);
    row("Resolve, connect, request and reply (handshake apart)", trip - hand);
    row("TLS handshake, chain verification included", hand);
    row("Decode", dec);
    row("Render and write", rend);
    row("Options, width set-up and the rest of main", main - index_ - trip - dec - rend - (threaded ? 0 : setup));
    row("Exit", exitc);
    printf "| Whole process | %.1f M | 100%% |\n", total / 1e6;
  }'

# Wall time: the main thread'\''s system calls mark the phases.
command -v perf >/dev/null || exit 0
for _ in $(seq "$runs"); do
  perf trace -e 'brk,connect,sendmsg,recvmsg,write,exit_group' -- "$program" 2>&1 >/dev/null |
    awk '
      /brk\(/ && !t0 { t0 = $1 }
      /connect\(/ && !tn { tn = $1 }
      /sendmsg\(/ { ns++; if (ns == 1) th = $1; if (ns == 3) tr = $1 }
      /recvmsg\(/ && tr && $0 !~ /EAGAIN/ { tl = $1 }
      /write\(fd: 1,/ { if (!tw) tw = $1; te = $1 }
      /exit_group\(/ { tx = $1 }
      END { printf "%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", tn - t0, th - tn, tr - th, tl - tr, tw - tl, te - tw, tx - te }'
done | awk '
  { for (i = 1; i <= 7; i++) v[i, NR] = $i; n = NR }
  END {
    split("Start, TLS library set-up, trust-anchor index, resolve (to connect)|Connect (to the first handshake byte)|Handshake (to the request sent)|Request to the last reply byte|Decode (to the first line out)|Render and write|Exit", name, "|");
    printf "\n| Phase (wall, median of %d runs under perf trace; exec itself not included) | ms |\n|---|---:|\n", n;
    for (i = 1; i <= 7; i++) {
      for (r = 1; r <= n; r++) col[r] = v[i, r];
      for (a = 2; a <= n; a++) { x = col[a]; b = a - 1; while (b >= 1 && col[b] > x) { col[b + 1] = col[b]; b-- } col[b + 1] = x }
      printf "| %s | %.2f |\n", name[i], col[int((n + 1) / 2)];
    }
  }'
