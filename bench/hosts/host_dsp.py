#!/usr/bin/env python3
"""DSP time per plug-in instance as Ardour measures it (its per-plug-in timing over an export of
10 s, 1024-sample cycles), for the players with a delay, a chain and a studio creation beside
Ardour's own delay and reverb, at 48 and 96 kHz. Prints a table; no pass or fail.

    bench/hosts/host_dsp.py <build folder>"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "hosts"))
import creations as C  # noqa: E402
from ardour import Host, Track, create_session, render  # noqa: E402

CLICK = "lua:Zevrin Test Click"
BLOCK = 1024


def subjects(fmt):
    return [
        (f"player {fmt}, delay creation", Track("t", "fx", fmt, C.plain_delay(), before=[CLICK])),
        (f"player {fmt}, chain creation", Track("t", "fx", fmt, C.chain(sync=False), before=[CLICK])),
        (f"player {fmt}, studio creation", Track("t", "instrument", fmt, C.studio(sync=False), midi=True)),
    ]


def main():
    host = Host(sys.argv[1])
    host.scan_vst3()
    rows = []
    for rate in (48000, 96000):
        cases = subjects("VST3") + subjects("LV2") + [
            ("Ardour's a-delay (LV2)", Track("t", "fx", "LV2", before=[CLICK], plugin=("urn:ardour:a-delay", "ARDOUR.PluginType.LV2"))),
            ("Ardour's a-reverb (LV2)", Track("t", "fx", "LV2", before=[CLICK], plugin=("urn:ardour:a-reverb", "ARDOUR.PluginType.LV2"))),
        ]
        for label, track in cases:
            name = f"bench-{rate}-{len(rows)}"
            render(host, create_session(host, name, rate, 120, [track], block=BLOCK), name, 10.0, timing=True, block=BLOCK)
            for line in host.last_output.splitlines():
                parts = line.split("|")
                if line.startswith("timing|") and not parts[2].startswith("Zevrin Test"):
                    minimum, average, maximum = float(parts[3]), float(parts[4]), float(parts[5])
                    budget = BLOCK / rate * 1e6
                    rows.append((rate, label, minimum, average, maximum, 100.0 * average / budget))
    print(f"{'rate':>6}  {'plug-in':<34} {'min us':>8} {'avg us':>8} {'max us':>8}  {'avg % of cycle':>14}")
    for rate, label, minimum, average, maximum, share in rows:
        print(f"{rate:>6}  {label:<34} {minimum:>8.0f} {average:>8.1f} {maximum:>8.0f}  {share:>13.2f}%")


if __name__ == "__main__":
    main()
