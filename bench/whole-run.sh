#!/bin/sh
# Whole runs against a local HTTPS rate service, side by side in one hyperfine
# run: tolvane (a Release build pointed at the service, with the compiled-in
# bundle plus the service's test CA as roots) against curl sending the same
# POST, once trusting only the test CA and once a bundle of the Mozilla roots
# plus the test CA.
#
#   bench/whole-run.sh [build dir]      (default: build-bench; Release, benches on)
#
# Then what a user might write instead (bench/rates-pipeline.sh: curl | jq |
# column -t; bench/rates_urllib.py: Python's urllib with tabulate), and the peak
# memory of each command (/usr/bin/time, median of TOLVANE_BENCH_MEM_RUNS).
#
# Needs hyperfine, curl, jq, column, GNU time and python3-tabulate
# (scripts/install-deps --bench). Builds <build dir>/bench/rates_serve and a second
# tree <build dir>-whole configured with TOLVANE_RATES_HOST/TOLVANE_ROOTS_PEM.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-bench"}
. "$src/bench/local-service.sh"
whole="$build-whole"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=ON >/dev/null
cmake --build "$build" --target rates_serve >/dev/null
start_service
cat "$src/rates/roots/cacert.pem" "$state/ca.pem" >"$state/bundle.pem"

cmake -S "$src" -B "$whole" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF \
  -DTOLVANE_BENCH=OFF -DTOLVANE_RATES_HOST="127.0.0.1:$port" \
  -DTOLVANE_ROOTS_PEM="$state/bundle.pem" >/dev/null
cmake --build "$whole" --target tolvane >/dev/null
"$whole/tolvane" >/dev/null  # must succeed

url="https://127.0.0.1:$port/exchanges/ns/getLatest"
curl_cmd() {
  printf '%s' "curl -s -o /dev/null -X POST --cacert $1 \
-H 'User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76' \
-H 'Content-Length: 0' -H 'Accept: */*' \
-H 'Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6' \
-H 'Connection: keep-alive' -H 'Content-Type: application/json' -H 'Dnt: 1' \
-H 'Origin: https://www.icbc.com.cn' -H 'Referer: https://www.icbc.com.cn/' \
-H 'Sec-Ch-Ua: \"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Microsoft Edge\";v=\"116\"' \
-H 'Sec-Ch-Ua-Mobile: ?0' -H 'Sec-Ch-Ua-Platform: \"Windows\"' -H 'Sec-Fetch-Dest: empty' \
-H 'Sec-Fetch-Mode: cors' -H 'Sec-Fetch-Site: same-site' -H 'Accept-Encoding: gzip' $url"
}

pipeline="sh $src/bench/rates-pipeline.sh $url $state/ca.pem"
python="/usr/bin/python3 $src/bench/rates_urllib.py $url $state/ca.pem"
$pipeline | grep -q USD      # both must print the table
$python | grep -q USD

hyperfine -N --warmup 20 --runs ${TOLVANE_BENCH_RUNS:-300} \
  -n tolvane "$whole/tolvane" \
  -n "curl, test CA only" "$(curl_cmd "$state/ca.pem")" \
  -n "curl, Mozilla roots + test CA" "$(curl_cmd "$state/bundle.pem")" \
  --export-markdown "$state/whole-run.md"

# What a user might run instead, printing the same table.
hyperfine -N --warmup 5 --runs ${TOLVANE_BENCH_ALT_RUNS:-50} \
  -n tolvane "$whole/tolvane" \
  -n "curl | jq | column -t" "$pipeline" \
  -n "Python urllib + tabulate" "$python" \
  --export-markdown "$state/alternatives.md"

# Peak memory (maximum resident set), median of several runs. For the
# pipeline, each stage is measured in place and the three peaks are added:
# the stages run at the same time.
peak() {  # command words...: prints the median peak in KiB
  for _ in $(seq ${TOLVANE_BENCH_MEM_RUNS:-21}); do
    /usr/bin/time -f %M -o "$state/rss" "$@" >/dev/null 2>&1
    cat "$state/rss"
  done | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}
pipeline_peak() {
  for _ in $(seq ${TOLVANE_BENCH_MEM_RUNS:-21}); do
    : >"$state/stages"
    STAGE_WRAP="/usr/bin/time -f %M -a -o $state/stages" $pipeline >/dev/null 2>&1
    awk '{s+=$1} END {print s}' "$state/stages"
  done | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}
{
  echo "| Command | Peak memory (median) |"
  echo "|---|---:|"
  echo "| tolvane | $(peak "$whole/tolvane") KiB |"
  echo "| curl, test CA only | $(peak sh -c "exec $(curl_cmd "$state/ca.pem")") KiB |"
  echo "| curl, Mozilla roots + test CA | $(peak sh -c "exec $(curl_cmd "$state/bundle.pem")") KiB |"
  echo "| curl \\| jq \\| column -t (sum of the stages) | $(pipeline_peak) KiB |"
  echo "| Python urllib + tabulate | $(peak $python) KiB |"
  echo "| tolvane -author | $(peak "$whole/tolvane" -author) KiB |"
} | tee "$state/memory.md"

# The about block: no request, no TLS set-up, so only process start remains.
hyperfine -N --warmup 20 --runs ${TOLVANE_BENCH_RUNS:-300} \
  -n "tolvane -author" "$whole/tolvane -author" \
  -n /bin/true /bin/true \
  -n "curl --version" "curl --version" \
  --export-markdown "$state/about.md"
