#!/usr/bin/env bash
# Times tally export-csv of a Visual FoxPro table with the binary types
# against a dBASE III table of the same record width whose fields are text:
#
#   vfp.dbf    NAME C20, CNT I (4), PRICE Y (8), STAMP T (8), RATIO B (8)
#   plain.dbf  NAME C20, CNT N4, PRICE N8.4, STAMP D8, RATIO N8.2
#
# both RECORDS records of the same values (made by a fixed pseudo-random
# sequence, not timed). The codec decodes each binary value and writes it
# as text; the plain table's values are mostly copied.
#
#   bash bench/types.sh [RECORDS]      (default 1000000)
#
# Goal: the VFP export within 1.2x of the plain one. Needs hyperfine and a
# built tree (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
tally="$TALLY_BUILD/tally"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - "$records" <<'PY'
import struct, sys
n = int(sys.argv[1])

def header(version, fields, tail=b""):
    record_len = 1 + sum(length for _, _, length, _ in fields)
    header_len = 32 + 32 * len(fields) + 1 + len(tail)
    out = bytes([version, 126, 12, 25]) + struct.pack("<IHH", n, header_len, record_len) + bytes(17) + b"\x03" + bytes(2)
    offset = 1
    for name, ftype, length, decimals in fields:
        out += name.encode().ljust(11, b"\0") + ftype.encode() + struct.pack("<I", offset) + bytes([length, decimals]) + bytes(14)
        offset += length
    return out + b"\r" + tail

vfp_fields = [("NAME", "C", 20, 0), ("CNT", "I", 4, 0), ("PRICE", "Y", 8, 0), ("STAMP", "T", 8, 0), ("RATIO", "B", 8, 2)]
plain_fields = [("NAME", "C", 20, 0), ("CNT", "N", 4, 0), ("PRICE", "N", 8, 4), ("STAMP", "D", 8, 0), ("RATIO", "N", 8, 2)]
names = [f"Name {k:03d}".ljust(20).encode() for k in range(256)]
state = 0x2251
with open("vfp.dbf", "wb") as v, open("plain.dbf", "wb") as p:
    v.write(header(0x30, vfp_fields, bytes(263)))
    p.write(header(0x03, plain_fields))
    vb, pb = [], []
    for i in range(n):
        state = (state * 6364136223846793005 + 1442695040888963407) & (2 ** 64 - 1)
        r = state >> 33
        cnt = r % 9999
        price = (r >> 3) % 999999          # ten-thousandths: 0 .. 99.9999
        day = 2440588 + (r >> 5) % 20000   # 1970 .. 2024
        ratio = ((r >> 7) % 99999) / 100   # 0 .. 999.99
        name = names[r & 255]
        y, m, d = 1970 + (r >> 5) % 20000 // 366, 1 + (r >> 9) % 12, 1 + (r >> 11) % 28
        vb.append(b" " + name + struct.pack("<iqIId", cnt, price, day, 0, ratio)[:28])
        pb.append(b" " + name + b"%4d" % cnt + b"%8.4f" % (price / 10000) + b"%04d%02d%02d" % (y, m, d)
                  + b"%8.2f" % ratio)
        if len(vb) == 65536:
            v.write(b"".join(vb)); p.write(b"".join(pb)); vb, pb = [], []
    v.write(b"".join(vb)); p.write(b"".join(pb))
PY
for t in vfp plain; do
  "$tally" make-header "$t.dbf" "$t.part" --quiet
  { echo "DBF=$work/$t.dbf"; cat "$t.part"; } >"$t.hdc"
done

json="$work/types.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json" \
  -n "export-csv N/D table" "$tally export-csv plain.hdc plain.csv --no-index --quiet" \
  -n "export-csv I/Y/T/B table" "$tally export-csv vfp.hdc vfp.csv --no-index --quiet" \
  >/dev/null

/usr/bin/python3 - "$records" "$json" <<'PY'
import json, sys
records = int(sys.argv[1])
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[2]))["results"]}
plain, vfp = results["export-csv N/D table"], results["export-csv I/Y/T/B table"]
print(f"export-csv, {records:,} records")
for name, mean in results.items():
    print(f"  {name:26} {mean:8.3f} s")
print(f"I/Y/T/B / N/D: {vfp / plain:.2f} (goal: at most 1.2)")
PY
