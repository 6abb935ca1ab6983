#!/usr/bin/env python3
"""Memory per plug-in instance in Ardour (headless): sessions of 16 tracks of which 0, 1, 4 or 16
hold one instance each (so that the tracks' own buffers are the same in every session), played for
two seconds; the session tool's PSS is read while it plays, and the slope over the instance counts
is the cost of one more instance. Prints a table; no pass or fail.

    bench/hosts/host_memory.py <build folder>"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "hosts"))
import creations as C  # noqa: E402
from ardour import LEAVE, Host, Track, _lua_quote, create_session  # noqa: E402

COUNTS = (0, 1, 4, 16)


def subjects():
    return [
        ("player VST3, delay creation", lambda i: Track(f"t{i}", "fx", "VST3", C.plain_delay())),
        ("player VST3, chain creation", lambda i: Track(f"t{i}", "fx", "VST3", C.chain(sync=False))),
        ("player VST3, nothing selected", lambda i: Track(f"t{i}", "instrument", "VST3", None, midi=True)),
        ("player VST3, studio creation", lambda i: Track(f"t{i}", "instrument", "VST3", C.studio(sync=False), midi=True)),
        ("player LV2, delay creation", lambda i: Track(f"t{i}", "fx", "LV2", C.plain_delay())),
        ("Ardour's a-delay (LV2)", lambda i: Track(f"t{i}", "fx", "LV2", plugin=("urn:ardour:a-delay", "ARDOUR.PluginType.LV2"))),
        ("Ardour's a-reverb (LV2)", lambda i: Track(f"t{i}", "fx", "LV2", plugin=("urn:ardour:a-reverb", "ARDOUR.PluginType.LV2"))),
    ]


def pss_while_playing(host, folder, name):
    out = host.lua(f"""
        AudioEngine:set_backend ("None (Dummy)", "", ""):set_buffer_size (1024)
        assert (load_session ({_lua_quote(str(folder))}, {_lua_quote(name)}))
        Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
        os.execute ("sleep 2; grep '^Pss:' /proc/$PPID/smaps_rollup")
        Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
        {LEAVE}
    """)
    return int(re.search(r"^Pss:\s+(\d+) kB", out, re.M).group(1)) / 1024.0


def slope(points):
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    return sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)


def main():
    host = Host(sys.argv[1])
    host.scan_vst3()
    print(f"{'rate':>6}  {'plug-in':<34} " + " ".join(f"{f'{n} inst.':>9}" for n in COUNTS) + "   MB per instance")
    for rate in (48000, 96000):
        for label, make in subjects():
            points = []
            for count in COUNTS:
                name = f"mem-{rate}-{abs(hash(label)) % 10000}-{count}"
                tracks = [make(i) for i in range(16)]
                for track in tracks[count:]:
                    track.bare = True
                folder = create_session(host, name, rate, 120, tracks)
                points.append((count, pss_while_playing(host, folder, name)))
            print(f"{rate:>6}  {label:<34} " + " ".join(f"{p:>9.1f}" for _, p in points) + f"   {slope(points):8.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
