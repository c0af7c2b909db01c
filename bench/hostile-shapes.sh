#!/bin/sh
# CPU and peak memory of whole runs against replies of hostile shapes, each
# beside a plain reply of the same size (bench/hostile_shapes.cpp makes the
# bodies: 4 MiB, 8 MiB and just under the 16 MiB body limit), from a local
# HTTPS service on 127.0.0.1 (bench/shapes_serve). See bench/hostile_shapes.py
# for how runs are timed and the goals.
#
#   bench/hostile-shapes.sh [-n runs] [-c seconds] [-p program] [-s shapes] [-o] <build dir>
#
# -n  runs a case, the median kept (default 5)
# -c  CPU limit of one run (default 20 s); a case over it is run once
# -p  the program to measure (default <build dir>/tests/app/tolvane_probe):
#     any build's test probe, so an older commit can be measured with the
#     bodies and service of this one
# -s  only these shapes, comma-separated (plain is always run)
# -o  then count what one more run of each case writes to standard output
#
# Prints the table (also kept in <build dir>/hostile-shapes/table.md); exits 1
# when a goal fails.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
runs=5
cap=20
probe=
shapes=plain,data,colliding,distinct,empty,nulls,tabs,linefeeds,invalid,ideographs,escapes
count=
while getopts n:c:p:s:o opt; do
  case $opt in
    n) runs=$OPTARG ;;
    c) cap=$OPTARG ;;
    p) probe=$OPTARG ;;
    s) shapes=$OPTARG ;;
    o) count=--output-bytes ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=$(cd "${1:?usage: bench/hostile-shapes.sh [options] <build dir>}" && pwd)
state="$build/hostile-shapes"
if [ -z "$probe" ]; then
  cmake --build "$build" --target hostile_shapes shapes_serve tolvane_probe >/dev/null
  probe="$build/tests/app/tolvane_probe"
else
  cmake --build "$build" --target hostile_shapes shapes_serve >/dev/null
  probe=$(cd "$(dirname "$probe")" && pwd)/$(basename "$probe")
fi

sizes="4194304 8388608 16776192"  # 4 MiB, 8 MiB, 16 MiB less 1 KiB
mkdir -p "$state"
# shellcheck disable=SC2086
"$build/bench/hostile_shapes" "$src/tests/app/testdata/latest.json" "$state" $sizes

rm -f "$state/serving"
"$build/bench/shapes_serve" "$state" 0 >"$state/serving" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 200); do
  grep -q '^serving on' "$state/serving" && break
  kill -0 $server 2>/dev/null || break
  sleep 0.05
done
host=$(sed -n 's/^serving on //p' "$state/serving")
if [ -z "$host" ]; then
  echo "bench: shapes_serve did not start (see $state/serving)" >&2
  exit 1
fi

python3 "$src/bench/hostile_shapes.py" --probe "$probe" --state "$state" --bodies "$state" \
  --host "$host" --sizes "$(echo "$sizes" | tr ' ' ,)" --runs "$runs" --cap "$cap" \
  --shapes "$shapes" --out "$state/table.md" $count
