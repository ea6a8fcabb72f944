#!/usr/bin/env python3
"""Reads an .xls file back with xlrd (formatting on) and prints what the tests check as JSON:
sheet names, every cell that has text or a format of its own, merged ranges, column widths, row heights,
and the page set-up of each sheet. xlrd does not read the page set-up, so its records are taken from
the Workbook stream that xlrd's own compound-file reader gives (the record walk here is a few lines).

  read_xls.py FILE      exit 0 and JSON on stdout; exit 1 with the reader's complaint on stderr
"""
import json
import struct
import sys

import xlrd
from xlrd import compdoc

H = {0: "general", 1: "left", 2: "centre", 3: "right"}
V = {0: "top", 1: "centre", 2: "bottom"}


def name(row, col):
    letters = ""
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return f"{letters}{row + 1}"


def page_setups(path):
    """Page set-up and margin records of each worksheet, in the order of the sheets."""
    with open(path, "rb") as f:
        data = f.read()
    doc = compdoc.CompDoc(data, logfile=sys.stderr)
    stream = doc.get_named_stream("Workbook")
    pos, sheets, current = 0, [], None
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        body = stream[pos + 4:pos + 4 + size]
        pos += 4 + size
        if rtype == 0x0809:
            kind = struct.unpack_from("<H", body, 2)[0]
            current = {} if kind == 0x0010 else None
            if current is not None:
                sheets.append(current)
        elif current is None:
            continue
        elif rtype in (0x26, 0x27, 0x28, 0x29):
            current[{0x26: "left", 0x27: "right", 0x28: "top", 0x29: "bottom"}[rtype]] = struct.unpack("<d", body)[0]
        elif rtype == 0x00A1:
            paper, scale, _, _, _, flags, _, _, header, footer, copies = struct.unpack("<HHHHHHHHddH", body)
            current.update(paper=paper, scale=scale, flags=flags, header=header, footer=footer, copies=copies,
                           landscape=not (flags & 0x2) and not (flags & 0x40), printer_data=not (flags & 0x4))
    return sheets


def extsst_check(path, strings):
    """Whether every EXTSST entry points at the header of its string (xlrd does not use the index)."""
    with open(path, "rb") as f:
        stream = compdoc.CompDoc(f.read(), logfile=sys.stderr).get_named_stream("Workbook")
    pos = 0
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        if rtype == 0x00FF:
            body = stream[pos + 4:pos + 4 + size]
            per = struct.unpack_from("<H", body, 0)[0]
            entries = [struct.unpack_from("<IHH", body, 2 + 8 * i) for i in range((size - 2) // 8)]
            if len(entries) != (len(strings) + per - 1) // per:
                return f"{len(entries)} entries for {len(strings)} strings of {per} a bucket"
            for i, (ib, offset, _) in enumerate(entries):
                record = struct.unpack_from("<H", stream, ib - offset)[0]
                cch, flags = struct.unpack_from("<HB", stream, ib)
                if record not in (0x00FC, 0x003C) or cch != len(strings[i * per].encode("utf-16-le")) // 2 or flags > 1:
                    return f"entry {i} does not point at string {i * per}"
            return "ok"
        pos += 4 + size
    return "no EXTSST"


def main():
    path = sys.argv[1]
    book = xlrd.open_workbook(path, formatting_info=True, logfile=sys.stderr)
    setups = page_setups(path)
    # The shared strings as xlrd read them; kept only while sheets load on demand.
    strings = xlrd.open_workbook(path, on_demand=True, logfile=sys.stderr)._sharedstrings
    out = {"sheets": [], "extsst": extsst_check(path, strings)}
    for index, sh in enumerate(book.sheets()):
        cells = {}
        for r in range(sh.nrows):
            for c in range(sh.ncols):
                cell = sh.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                xf = book.xf_list[cell.xf_index]
                font = book.font_list[xf.font_index]
                b = xf.border
                cells[name(r, c)] = {
                    "text": cell.value if cell.ctype == xlrd.XL_CELL_TEXT else "",
                    "font": {"name": font.name, "size": font.height / 20, "bold": bool(font.bold)},
                    "h": H.get(xf.alignment.hor_align, str(xf.alignment.hor_align)),
                    "v": V.get(xf.alignment.vert_align, str(xf.alignment.vert_align)),
                    "wrap": bool(xf.alignment.text_wrapped),
                    "borders": [b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style],
                }
        merges = [f"{name(r0, c0)}:{name(r1 - 1, c1 - 1)}" for r0, r1, c0, c1 in sh.merged_cells]
        widths = {name(0, c)[:-1]: info.width for c, info in sh.colinfo_map.items()}
        heights = {str(r + 1): {"twips": info.height, "fixed": bool(info.height_mismatch)}
                   for r, info in sh.rowinfo_map.items()}
        out["sheets"].append({"name": sh.name, "cells": cells, "merges": merges, "widths": widths,
                              "heights": heights, "setup": setups[index] if index < len(setups) else {}})
    json.dump(out, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # the reader's complaint is the test's failure message
        print(f"{type(e).__name__}: {e}", file=sys.stderr)
        sys.exit(1)
