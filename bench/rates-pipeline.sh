#!/bin/sh
# The pipeline a user might write instead of tolvane: curl for the POST, jq to
# pick the fields, column to line them up.
#   rates-pipeline.sh <url> <CA file>
# STAGE_WRAP, when set, is put before each stage (the benchmark measures each
# stage's peak memory with it).
${STAGE_WRAP:-} curl -s --compressed -X POST --cacert "$2" \
  -H 'User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76' \
  -H 'Content-Length: 0' -H 'Content-Type: application/json' "$1" |
  ${STAGE_WRAP:-} jq -r '.data[] | [.currencyCHName, .currencyENName, .foreignBuy, .cashBuy, .foreignSell,
                    .cashSell, .publishDate + " " + .publishTime] | @tsv' |
  ${STAGE_WRAP:-} column -t -s "$(printf '\t')"
