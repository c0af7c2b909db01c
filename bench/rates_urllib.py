#!/usr/bin/python3
# What a user might write instead of tolvane: the same POST with urllib,
# the reply decoded with json and printed with tabulate, then the notes.
#   rates_urllib.py <url> <CA file>
import gzip
import json
import ssl
import sys
import urllib.request

from tabulate import tabulate

url, cafile = sys.argv[1], sys.argv[2]
headers = {
    "User-Agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76",
    "Accept": "*/*",
    "Accept-Language": "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6",
    "Content-Type": "application/json",
    "Accept-Encoding": "gzip",
}
request = urllib.request.Request(url, data=b"", headers=headers, method="POST")
context = ssl.create_default_context(cafile=cafile)
with urllib.request.urlopen(request, context=context) as reply:
    body = reply.read()
    if reply.headers.get("Content-Encoding", "").lower() == "gzip":
        body = gzip.decompress(body)
latest = json.loads(body)
if latest.get("code") != 0:
    sys.exit("error: " + str(latest.get("message")))
rows = [[r.get("currencyCHName", ""), r.get("currencyENName", ""), r.get("foreignBuy", ""),
         r.get("cashBuy", ""), r.get("foreignSell", ""), r.get("cashSell", ""),
         r.get("publishDate", "") + " " + r.get("publishTime", "")] for r in latest["data"]]
print(tabulate(rows, headers=["币种", "缩写", "现汇买入价", "现钞买入价", "现汇卖出价", "现钞卖出价", "发布时间"],
               tablefmt="psql", disable_numparse=True))
print("备注：\n1. 单位：人民币/100外币。\n2. 本牌价展示的汇率仅供参考，成交价以各地分行实际交易汇率为准。")
