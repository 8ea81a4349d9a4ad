#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>) from
the inputs the unit tests already use: the string literals of their requests,
replies and JSON bodies, plus a few whole documents shaped as the tests build
them. Run it again when the tests gain cases; files are named by content, so
seeds already there are kept and none is written twice.

    tests/fuzz/seed_corpus.py
"""
import hashlib
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests/fuzz/corpus"

PLAIN = re.compile(r'(?<![A-Za-z0-9_)])"((?:[^"\\\n]|\\.)*)"')
RAW = re.compile(r'R"\((.*?)\)"', re.S)


def unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode()
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        n = raw[i + 1:i + 2]
        i += 2
        simple = {b"n": 10, b"r": 13, b"t": 9, b"0": 0, b"\\": 92, b'"': 34, b"'": 39}
        if n == b"x":
            digits = re.match(rb"[0-9a-fA-F]{1,2}", raw[i:]).group(0)
            out.append(int(digits, 16))
            i += len(digits)
        elif n in simple:
            out.append(simple[n])
        else:
            out += b"\\" + n
    return bytes(out)


def literals(*files):
    for name in files:
        source = (ROOT / name).read_text(encoding="utf-8")
        for match in RAW.finditer(source):
            yield match.group(1).encode()
        for match in PLAIN.finditer(RAW.sub("", source)):
            yield unescape(match.group(1))


def json_objects(*files):
    for data in literals(*files):
        try:
            if isinstance(json.loads(data), dict):
                yield data
        except ValueError:
            pass


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


requests = [data for data in literals("tests/http/tst_httpserver.cpp", "tests/http/tst_httprequest.cpp",
                                      "tests/http/tst_httpheaderscanner.cpp") if b"HTTP/1." in data]
write("fuzz_http_request", requests)

replies = [data for data in literals("tests/gateway/tst_httpreplyparser.cpp") if data.startswith(b"HTTP/1.")]
# The first byte chooses the piece size (and HEAD): whole, byte by byte, 16 bytes.
write("fuzz_http_reply", [prefix + data for data in replies for prefix in (b"\x7f", b"\x00", b"\x0f")])

fiscal = list(json_objects("tests/fiscal/tst_badinput.cpp", "tests/fiscal/tst_crmhandler.cpp",
                           "tests/fiscal/tst_receipts.cpp", "tests/fiscal/tst_fiscale2e.cpp"))
write("fuzz_fiscal_request", fiscal)

goods = [{"id": 501, "name": "Молоко 3,2% 1 л", "article": "MLK-1", "barcode": "4601234567890",
          "barcodes": ["4601234567891", ""], "tags": ["молочное", 7], "avial": 1, "is_alcohol": False,
          "marking_group": "milk"},
         {"id": 502, "fdel": True},
         {"id": "503", "name": None, "tags": None, "barcodes": "x"}]
write("fuzz_goods_page", [compact({"goods": goods, "length": 3, "server_time": 1700000000}),
                          compact({"goods": [], "length": 0}),
                          compact({"goods": goods[:1], "length": 1e300, "server_time": -1})])

payments = [{"type": "cash", "sum": 15000}, {"type": "card", "sum": 500}]
sale = {"outcome": {"partner_id": 5, "comment": "Без пакета", "uid": "3.1700000000000"},
        "goods": [{"good_id": 501, "count": 2000}, {"good_id": 502, "count": 1, "price": 99.9}],
        "app": {"outcome": {"payments": payments}}, "check_carryout": 1}
write("fuzz_sale", [compact(sale), compact({"outcome": {}, "goods": []}), compact({"outcome": "x"})])

returned = {"outcome": {"partner_id": 5, "summ": 9900, "doc_num": "17"},
            "goods": [{"good_id": 501, "count": 1000, "price": 9900}]}
write("fuzz_return", [compact(returned)] + list(json_objects("tests/offline/tst_returnhandlers.cpp")))

write("fuzz_expense", list(json_objects("tests/offline/tst_expenseshifthandlers.cpp")))

# Ciphertexts need the cipher itself; the target's own round trip makes them.
# Seeds: the version byte with each flag combination and a short body.
write("fuzz_text_cipher", [bytes([3, flags]) + bytes(range(0, 64, 3)) for flags in range(8)] +
      [b"\x02\x00abc", b"", b"\x03"])
