#!/usr/bin/env python3
"""A camera file's movie with every sample shrunk to a byte or three and its
udta left out, so that it fits a fuzzer's input: the sample tables keep their
shape (counts, runs, chunks, edits), the media data is made up.
  shrink_camera_file.py IN.mp4 OUT.mp4"""
import struct
import sys

CONTAINERS = {b'moov', b'trak', b'edts', b'mdia', b'minf'}


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack('>Q', data[at + 8:at + 16])[0], 16
        if size == 0:
            size = end - at
        yield kind, at, header, size
        at += size


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def shrink_stbl(table, media, media_base):
    """The sample table with small sizes, and chunks laid end to end in `media`."""
    parts = list(boxes(table, 0, len(table)))
    payload = {kind: table[at + header:at + size] for kind, at, header, size in parts}
    stsz = payload[b'stsz']
    constant, count = struct.unpack('>II', stsz[4:12])
    sizes = [1 + k % 3 for k in range(count)] if constant == 0 else [2] * count
    stsc = payload[b'stsc']
    runs = [struct.unpack('>III', stsc[8 + 12 * k:20 + 12 * k]) for k in range(struct.unpack('>I', stsc[4:8])[0])]
    offsets_box = payload.get(b'stco') or payload[b'co64']
    chunks = struct.unpack('>I', offsets_box[4:8])[0]
    offsets, sample = [], 0
    for chunk in range(1, chunks + 1):
        per_chunk = [run for run in runs if run[0] <= chunk][-1][1]
        offsets.append(media_base + len(media))
        for _ in range(per_chunk):
            if sample < count:
                media.extend(bytes([0x40 + sample % 32]) * sizes[sample])
                sample += 1
    out = b''
    for kind, at, header, size in parts:
        if kind == b'stsz':
            listed = b''.join(struct.pack('>I', s) for s in sizes) if constant == 0 else b''
            out += box(kind, stsz[:4] + struct.pack('>II', 0 if constant == 0 else 2, count) + listed)
        elif kind in (b'stco', b'co64'):
            out += box(b'stco', offsets_box[:4] + struct.pack('>I', chunks) +
                       b''.join(struct.pack('>I', o) for o in offsets))
        else:
            out += table[at:at + size]
    return out


def movie(source, start, end, media, media_base):
    out = b''
    for kind, at, header, size in boxes(source, start, end):
        if kind == b'udta':
            continue
        if kind == b'stbl':
            out += box(kind, shrink_stbl(source[at + header:at + size], media, media_base))
        elif kind in CONTAINERS:
            out += box(kind, movie(source, at + header, at + size, media, media_base))
        else:
            out += source[at:at + size]
    return out


def main():
    source = open(sys.argv[1], 'rb').read()
    top = {kind: (at, header, size) for kind, at, header, size in boxes(source, 0, len(source))}
    ftyp_at, _, ftyp_size = top[b'ftyp']
    ftyp = source[ftyp_at:ftyp_at + ftyp_size]
    moov_at, moov_header, moov_size = top[b'moov']
    # Twice: the chunk offsets depend on the movie's size, which does not depend on them.
    media = bytearray()
    moov = box(b'moov', movie(source, moov_at + moov_header, moov_at + moov_size, media, 0))
    media = bytearray()
    moov = box(b'moov', movie(source, moov_at + moov_header, moov_at + moov_size, media, len(ftyp) + len(moov) + 8))
    with open(sys.argv[2], 'wb') as out:
        out.write(ftyp + moov + box(b'mdat', bytes(media)))


if __name__ == '__main__':
    main()
