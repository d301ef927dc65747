#!/usr/bin/python3
"""Prints a workbook as JSON, read with openpyxl and the sheet XML itself.

{"author": ..., "sheets": [{"title", "widthA", "rows": [[[value, type], ...], ...],
 "formulas": n}]}. Every <row> element of the sheet XML gives one entry of "rows", so
empty rows are kept; trailing empty cells of a row are dropped. With --formats every cell
also carries its number format; a date-time reads as its ISO text with the type "d".
"""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def sheet_parts(archive):
    rels = ET.fromstring(archive.read("xl/_rels/workbook.xml.rels"))
    target = {r.get("Id"): r.get("Target") for r in rels.iter(PKG + "Relationship")}
    book = ET.fromstring(archive.read("xl/workbook.xml"))
    parts = {}
    for s in book.iter(MAIN + "sheet"):
        t = target[s.get(REL + "id")].lstrip("/")
        parts[s.get("name")] = t if t.startswith("xl/") else "xl/" + t
    return parts


def main(path, formats=False):
    wb = openpyxl.load_workbook(path)
    archive = zipfile.ZipFile(path)
    parts = sheet_parts(archive)
    out = {"author": wb.properties.creator, "sheets": []}
    for ws in wb.worksheets:
        xml = ET.fromstring(archive.read(parts[ws.title]))
        # One pass over the sheet: max_column scans every cell, so it is asked once.
        width = ws.max_column
        by_row = {}
        for cells in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=width):
            line = []
            for c in cells:
                if c.value is None:
                    line.append(None)
                elif formats:
                    line.append([c.value, c.data_type, c.number_format])
                else:
                    line.append([c.value, c.data_type])
            while line and line[-1] is None:
                line.pop()
            by_row[cells[0].row] = line
        rows = [by_row.get(int(row.get("r")), []) for row in xml.iter(MAIN + "row")]
        out["sheets"].append({
            "title": ws.title,
            "widthA": ws.column_dimensions["A"].width,
            "rows": rows,
            "formulas": sum(1 for _ in xml.iter(MAIN + "f")),
        })
    json.dump(out, sys.stdout, ensure_ascii=False, default=lambda v: v.isoformat())


if __name__ == "__main__":
    main(sys.argv[-1], "--formats" in sys.argv[1:-1])
