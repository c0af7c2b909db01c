#!/bin/sh
# Whole runs against a local HTTPS rate service, side by side in one hyperfine
# run: tolvane (a Release build pointed at the service, with the compiled-in
# bundle plus the service's test CA as roots) against curl sending the same
# POST, once trusting only the test CA and once a bundle of the Mozilla roots
# plus the test CA.
#
#   bench/whole-run.sh [build dir]      (default: build-bench; Release, benches on)
#
# Needs hyperfine and curl. Builds <build dir>/bench/rates_serve and a second
# tree <build dir>-whole configured with TOLVANE_RATES_HOST/TOLVANE_ROOTS_PEM.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-bench"}
port=${TOLVANE_BENCH_PORT:-18443}
state="$build/whole-run"
whole="$build-whole"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=ON >/dev/null
cmake --build "$build" --target rates_serve >/dev/null
mkdir -p "$state"

"$build/bench/rates_serve" "$state" "$port" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 50); do [ -s "$state/ca.pem" ] && break; sleep 0.1; done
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

hyperfine -N --warmup 20 --runs ${TOLVANE_BENCH_RUNS:-300} \
  -n tolvane "$whole/tolvane" \
  -n "curl, test CA only" "$(curl_cmd "$state/ca.pem")" \
  -n "curl, Mozilla roots + test CA" "$(curl_cmd "$state/bundle.pem")" \
  --export-markdown "$state/whole-run.md"

# The about block: no request, no TLS set-up, so only process start remains.
hyperfine -N --warmup 20 --runs ${TOLVANE_BENCH_RUNS:-300} \
  -n "tolvane -author" "$whole/tolvane -author" \
  -n /bin/true /bin/true \
  -n "curl --version" "curl --version" \
  --export-markdown "$state/about.md"
