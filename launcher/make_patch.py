#!/usr/bin/env python3
"""Writes the German build as a patch against the English one: the launcher carries one build
whole and restores the other from it (build_patch.h reads the format).

    make_patch.py BASE TARGET OUT

The patch is the target's length as a varint, then a run of operations, each starting with a
varint v:
  v odd:  copy (v >> 1) bytes from the base, from the output position plus a signed distance
          (zigzag varint) that carries over from copy to copy
  v even: (v >> 1) literal bytes follow
Both builds are laid out alike (they differ only in their texts), so most of the target is
long copies at a few distances. The patch is checked by applying it before it is written."""
import sys

K = 12  # shortest copy worth its operation


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return out


def zigzag(n):
    return n * 2 if n >= 0 else -n * 2 - 1


def make_patch(base, target):
    index = {}
    for i in range(len(base) - K + 1):
        index.setdefault(base[i:i + K], i)
    out = varint(len(target))
    literal = bytearray()
    dist = 0  # the current copy distance: source = output position + dist
    i, n = 0, len(target)

    def run(src):
        m = 0
        while i + m < n and 0 <= src + m < len(base) and base[src + m] == target[i + m]:
            m += 1
        return m

    def flush_literal():
        if literal:
            out.extend(varint(len(literal) * 2))
            out.extend(literal)
            literal.clear()

    while i < n:
        m, src = run(i + dist), i + dist
        if m < K:
            cand = index.get(target[i:i + K])
            if cand is not None:
                mc = run(cand)
                if mc > m:
                    m, src = mc, cand
        if m >= K or (m >= 4 and src == i + dist and literal == bytearray()):
            flush_literal()
            out.extend(varint(m * 2 + 1))
            out.extend(varint(zigzag(src - i - dist)))
            dist = src - i
            i += m
        else:
            literal.append(target[i])
            i += 1
    flush_literal()
    return bytes(out)


def apply_patch(base, patch):
    out = bytearray()
    p, dist = 0, 0

    def read():
        nonlocal p
        v, shift = 0, 0
        while True:
            b = patch[p]
            p += 1
            v |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return v

    size = read()
    while p < len(patch):
        v = read()
        if v & 1:
            z = read()
            dist += (z >> 1) ^ -(z & 1)
            src = len(out) + dist
            out.extend(base[src:src + (v >> 1)])
        else:
            out.extend(patch[p:p + (v >> 1)])
            p += v >> 1
    return bytes(out) if len(out) == size else b''



def main():
    base = open(sys.argv[1], 'rb').read()
    target = open(sys.argv[2], 'rb').read()
    patch = make_patch(base, target)
    if apply_patch(base, patch) != target:
        sys.exit('make_patch.py: the patch does not restore ' + sys.argv[2])
    open(sys.argv[3], 'wb').write(patch)


if __name__ == '__main__':
    main()
