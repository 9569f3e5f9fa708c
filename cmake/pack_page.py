#!/usr/bin/env python3
"""Packs the built page into one blob: a little-endian u32 table size, the JSON table
{"/path": [offset, size, rawSize, mime]}, then every file Brotli-compressed."""
import json, mimetypes, os, struct, subprocess, sys

MIME = {".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
        ".svg": "image/svg+xml", ".json": "application/json", ".png": "image/png", ".woff2": "font/woff2",
        ".woff": "font/woff", ".ttf": "font/ttf", ".wasm": "application/wasm", ".ico": "image/x-icon",
        ".txt": "text/plain", ".map": "application/json"}

def main(dist, out, quality):
    table, chunks, offset = {}, [], 0
    for folder, _, names in sorted(os.walk(dist)):
        for name in sorted(names):
            full = os.path.join(folder, name)
            rel = "/" + os.path.relpath(full, dist).replace(os.sep, "/")
            raw = open(full, "rb").read()
            packed = subprocess.run(["brotli", "-q", quality, "-c"], input=raw, check=True,
                                    stdout=subprocess.PIPE).stdout
            ext = os.path.splitext(name)[1].lower()
            mime = MIME.get(ext) or mimetypes.guess_type(name)[0] or "application/octet-stream"
            table[rel] = [offset, len(packed), len(raw), mime]
            chunks.append(packed)
            offset += len(packed)
    head = json.dumps(table, sort_keys=True).encode()
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(struct.pack("<I", len(head)))
        f.write(head)
        for c in chunks:
            f.write(c)
    os.replace(tmp, out)

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
