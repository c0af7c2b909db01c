# Sourced by whole-run.sh and phases.sh, after they set $build: the port and
# the state directory (test CA and certificate, kept between the two scripts)
# are the same for both. start_service runs $build/bench/rates_serve there,
# returns once it listens, and stops it when the script exits.
port=${TOLVANE_BENCH_PORT:-18443}
state="$build/whole-run"

start_service() {
  mkdir -p "$state"
  rm -f "$state/serving"
  "$build/bench/rates_serve" "$state" "$port" >"$state/serving" 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null' EXIT
  for _ in $(seq 200); do
    grep -q '^serving on' "$state/serving" && return 0
    kill -0 $server 2>/dev/null || break
    sleep 0.05
  done
  echo "bench: rates_serve did not start on port $port (see $state/serving)" >&2
  exit 1
}
