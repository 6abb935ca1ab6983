#!/usr/bin/env python3
"""Checks a float WAV recording (jack_capture's default format) channel by channel.

    audio-check.py FILE CHECK...

Checks (channels count from 1):
    heard:C        channel C is finite throughout and not silent (peak above -60 dBFS)
    finite:C       channel C holds no NaN or infinite sample
    same:A:B       A and B are the same signal (pass-through), within 1e-4, in all but at most one
                   period in fifty (512 samples, the test server's period)
    differs:A:B    B is finite, heard, and not A: the residual B - A carries at least a tenth of
                   A's energy, and B holds energy where A is silent (echoes, reverberation)
Prints one line per check ("ok: ..." or "FAIL: ...") and exits 1 when any check fails.
"""

import array
import math
import struct
import sys


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    position, channels, samples = 12, 0, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            if tag != 3 or bits != 32:
                raise ValueError("not 32-bit float samples")
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) // 4 * 4])
        position += 8 + size + (size & 1)
    if not channels or samples is None:
        raise ValueError("no audio")
    return [samples[c::channels] for c in range(channels)]


def finite(values):
    return sum(1 for v in values if not math.isfinite(v))


def peak(values):
    return max((abs(v) for v in values if math.isfinite(v)), default=0.0)


def rms(values):
    return math.sqrt(sum(v * v for v in values) / max(1, len(values)))


def describe(values):
    level = peak(values)
    db = 20 * math.log10(level) if level > 0 else float("-inf")
    return "peak %.4f (%.1f dBFS), rms %.4f" % (level, db, rms(values))


def main():
    channels = read_float_wav(sys.argv[1])
    seconds = len(channels[0]) / 48000.0
    period = 512
    failed = 0

    def report(good, text):
        nonlocal failed
        print(("ok: " if good else "FAIL: ") + text)
        failed += 0 if good else 1

    for check in sys.argv[2:]:
        kind, *numbers = check.split(":")
        a = channels[int(numbers[0]) - 1]
        bad = finite(a)
        if kind == "finite":
            report(bad == 0, "channel %s: %d non-finite samples in %.1f s" % (numbers[0], bad, seconds))
        elif kind == "heard":
            report(bad == 0 and peak(a) > 0.001,
                   "channel %s heard: %s, %d non-finite samples in %.1f s" % (numbers[0], describe(a), bad, seconds))
        elif kind == "same":
            b = channels[int(numbers[1]) - 1]
            # Compared period by period: a JACK server that misses its deadline (a loaded machine
            # and no real-time scheduling) disturbs a single period now and then, which says
            # nothing about the program; a few of those are let through, and counted.
            periods = [max((abs(x - y) for x, y in zip(a[s:s + period], b[s:s + period])), default=0.0)
                       for s in range(0, min(len(a), len(b)), period)]
            disturbed = sum(1 for d in periods if d > 1e-4)
            clean = [d for d in periods if d <= 1e-4]
            report(len(periods) > 0 and disturbed <= max(1, len(periods) // 50) and peak(a) > 0.001,
                   "channel %s passes channel %s through: largest difference %.2g in %d of %d periods%s, %s"
                   % (numbers[1], numbers[0], max(clean, default=float("inf")), len(clean), len(periods),
                      " (%d disturbed: largest difference %.2g)" % (disturbed, max(periods)) if disturbed else "",
                      describe(a)))
        elif kind == "differs":
            b = channels[int(numbers[1]) - 1]
            residual = [y - x for x, y in zip(a, b)]
            share = rms(residual) / max(rms(a), 1e-12)
            quiet = [y for x, y in zip(a, b) if abs(x) < 1e-6]
            tail = rms(quiet) if quiet else 0.0
            report(finite(b) == 0 and peak(b) > 0.001 and peak(a) > 0.001 and share > 0.1 and tail > 1e-4,
                   "channel %s processes channel %s: residual %.2f of the input, rms %.4f where the input "
                   "is silent (%d samples), output %s, %d non-finite"
                   % (numbers[1], numbers[0], share, tail, len(quiet), describe(b), finite(b)))
        else:
            report(False, "unknown check " + check)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
