#!/usr/bin/env python3
"""Independent reader of record-base files, for the tests.

Prints the header ("buckets records longest algorithm padding") and then one
line per record, bucket by bucket, in key order:
    <bucket> <depth> <key> <kind> <payload>
key: the code units as 4-digit hex joined by '.', kind: data, inline or none,
payload: data bytes in hex, or "a,b" for an inline record.  Exits 2 when a
bucket is not a search tree.
"""
import struct
import sys


def main(path):
    raw = open(path, 'rb').read()
    if raw[:8] != b'IBASE***':
        sys.exit('bad magic')
    version, _, buckets, records, longest, algorithm = struct.unpack('>6I', raw[8:32])
    padding = 'a5' if raw[32:88] == b'\xa5' * 56 else 'zero' if raw[32:88] == bytes(56) else 'other'
    print(buckets, records, longest, algorithm, padding)
    table = struct.unpack('>%dI' % buckets, raw[88:88 + 4 * buckets])

    def record(at):
        off, length, keylen, smaller, greater = struct.unpack('>5I', raw[at:at + 20])
        key = struct.unpack('>%dH' % keylen, raw[at + 20:at + 20 + 2 * keylen])
        return off, length, key, smaller, greater

    for bucket, root in enumerate(table):
        out = []

        def walk(at, depth, lo, hi):
            if not at:
                return
            off, length, key, smaller, greater = record(at)
            if (lo is not None and key <= lo) or (hi is not None and key >= hi):
                sys.exit(2)
            walk(smaller, depth + 1, lo, key)
            if off & 0x80000000:
                kind, payload = 'inline', '%d,%d' % (length, off & 0x7fffffff)
            elif off:
                kind, payload = 'data', raw[off:off + length].hex()
            else:
                kind, payload = 'none', '-'
            out.append('%d %d %s %s %s' % (bucket, depth, '.'.join('%04x' % u for u in key),
                                           kind, payload))
            walk(greater, depth + 1, key, hi)

        walk(root, 0, None, None)
        for line in out:
            print(line)


if __name__ == '__main__':
    main(sys.argv[1])
