#!/usr/bin/env python3
"""The players as plug-ins in real hosts: the bundles as Linux hosts read them, and renders in
Ardour (headless, dummy audio back end) that check what only a host can show: the song's tempo
and transport, host bypass, automation, the state kept in a saved session, several instances in
one session, MIDI in and out.

    host_tests.py <build folder> [case name ...]

Each case prints one line; the exit status is non-zero when any case fails."""

import shutil
import subprocess
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import creations as C  # noqa: E402
from ardour import Host, HostError, Track, create_session, record_looping, render  # noqa: E402

RATE = 48000
CLICK = "lua:Zevrin Test Click"
NOTES = "lua:Zevrin Test Notes"
PROBE = "lua:Zevrin Test MIDI Probe"
FORMATS = ("VST3", "LV2")


def first_above(channel, threshold, start=0, end=None):
    end = len(channel) if end is None else min(end, len(channel))
    for i in range(start, end):
        if abs(channel[i]) > threshold:
            return i
    return None


def peak(channel, start=0, end=None):
    return max((abs(v) for v in channel[start:end]), default=0.0)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# ------------------------------------------------------------------------------------------------

def case_bundles(host):
    """lv2info reads both LV2 bundles; Ardour's VST3 scanner reads both VST3 bundles."""
    expected = {
        "urn:zevrin:fendral-fx": ("DelayPlugin", 2, 2),
        "urn:zevrin:fendral-player": ("InstrumentPlugin", 0, 2),
    }
    for uri, (plugin_class, inputs, outputs) in expected.items():
        info = subprocess.run(["lv2info", uri], env=host.env, capture_output=True, text=True, timeout=60)
        check(info.returncode == 0, f"lv2info {uri} failed: {info.stderr}")
        text = info.stdout
        check(plugin_class in subprocess.run(["sh", "-c", f"grep -h 'a lv2:' {host.build}/plugins/lv2/*/dsp.ttl"],
                                             capture_output=True, text=True).stdout, f"no {plugin_class}")
        audio_in = text.count("#InputPort\n\t\t             http://lv2plug.in/ns/lv2core#AudioPort") \
            + text.count("#AudioPort\n\t\t             http://lv2plug.in/ns/lv2core#InputPort")
        audio_out = text.count("#OutputPort\n\t\t             http://lv2plug.in/ns/lv2core#AudioPort") \
            + text.count("#AudioPort\n\t\t             http://lv2plug.in/ns/lv2core#OutputPort")
        check((audio_in, audio_out) == (inputs, outputs), f"{uri}: audio ports {audio_in} in, {audio_out} out")
        check(text.count("AtomPort") == 2, f"{uri}: expected an atom input and output (MIDI, time, parameters)")
        check("Port 0" in text and "Enabled" in text, f"{uri}: no enable port for host bypass")
    scan = host.scan_vst3()
    uids = sorted(set(__import__("re").findall(r'uid="([0-9A-F]{32})"', scan)))
    check(len(uids) == 2, f"expected two distinct VST3 class IDs, got {uids}")
    check('category="Fx|Delay"' in scan and 'category="Instrument|Synth"' in scan, "VST3 categories")
    check('n_inputs="2" n_outputs="2"' in scan and 'n_inputs="0" n_outputs="2"' in scan, "VST3 buses")
    return f"class IDs {', '.join(uids)}"


def case_tempo(host):
    """A tempo-synced delay echoes half a beat of the song's tempo after a click."""
    found = []
    for fmt in FORMATS:
        for bpm in (60, 90, 120):
            name = f"tempo-{fmt}-{bpm}"
            folder = create_session(host, name, RATE, bpm, [Track("fx", "fx", fmt, C.synced_delay(), before=[CLICK])])
            left = render(host, folder, name, 1.5)[0]
            echo = first_above(left, 0.01, start=10)
            expected = RATE * 30.0 / bpm
            check(echo is not None and abs(echo - expected) <= 2,
                  f"{fmt} at {bpm} BPM: echo at {echo} samples, expected {expected:.1f}")
            found.append(f"{fmt} {bpm}: {1000.0 * echo / RATE:.2f} ms")
    return "; ".join(found)


def case_transport_start(host):
    """Starting the host's transport part-way into a step: the generator's first step falls on
    the host's next sixteenth, not on the first sample (VST3; the LV2 wrapper gets no musical
    position from this host, see the README)."""
    bpm, start_quarters = 120, 4.1
    start = int(round(start_quarters * 60.0 / bpm * RATE))
    name = "start-VST3"
    folder = create_session(host, name, RATE, bpm, [Track("gen", "instrument", "VST3", C.generative(), midi=True)])
    left = render(host, folder, name, 1.0, start=start)[0]
    onset = first_above(left, 1e-6)
    # Not every step sounds; whichever does lies on the host's grid of sixteenths.
    sixteenth = 0.25 * 60.0 / bpm * RATE
    expected = (4.25 - start_quarters) * 60.0 / bpm * RATE
    check(onset is not None and 0 <= (onset - expected) % sixteenth <= 8,
          f"first sound at {onset}, off the host's sixteenths ({expected:.0f} + k * {sixteenth:.0f})")
    # The same creation on its own clock starts at once.
    name = "start-own-clock"
    folder = create_session(host, name, RATE, bpm, [Track("gen", "instrument", "VST3", C.generative(sync=False), midi=True)])
    own = first_above(render(host, folder, name, 0.5, start=start)[0], 1e-6)
    check(own is not None and own < 64, f"own clock: first sound at {own}")
    return f"first sound at sample {onset} (grid {expected:.0f} + k * {sixteenth:.0f}); own clock at {own}"


def case_loop(host):
    """A loop range from 0 to 2.1 s, played in real time (VST3): the click at 2.0 s would echo at
    2.25 s, past the loop's end. The jump back to the start resets the player, so that echo is
    never heard, while the click at the start of every pass echoes 250 ms later as usual."""
    name = "loop-VST3"
    folder = create_session(host, name, RATE, 120, [Track("fx", "fx", "VST3", C.synced_delay(), before=[CLICK])])
    left = record_looping(host, folder, name, "fx", 2.1, 5)[0]
    clicks = [i for i in range(len(left)) if abs(left[i] - 0.5) < 0.05 and (i == 0 or abs(left[i - 1]) < 0.05)]
    check(len(clicks) >= 5, f"expected the passes' clicks and echoes, found peaks at {clicks}")
    start = clicks[0]
    relative = [round((c - start) / RATE, 3) for c in clicks]
    for expected in (0.0, 0.25, 2.0, 2.1, 2.35):
        check(any(abs(r - expected) < 0.002 for r in relative), f"nothing at {expected} s: {relative}")
    check(not any(abs(r - 2.25) < 0.01 for r in relative), f"the echo from before the jump was heard: {relative}")
    return f"peaks at {relative[:6]} s; none at 2.25 s"


def case_bypass(host):
    """Host bypass from 1 s to 3 s (VST3, automated): the click at 2 s passes untouched and
    unechoed; after the bypass the delay starts over and echoes the click at 4 s again. The LV2
    build is bypassed the way Ardour does it, by deactivating the plug-in: the clicks pass dry."""
    name = "bypass-VST3"
    folder = create_session(host, name, RATE, 120, [Track("fx", "fx", "VST3", C.synced_delay(), before=[CLICK])])
    # The session keeps automation in musical time: points closer than a tick merge, and a point
    # equal to the one before it is dropped, so each step takes 10 ms between two different values.
    points = [(0.0, 0.0), (1.0, 1e-6), (1.01, 1.0), (3.0, 1.0 - 1e-6), (3.01, 0.0)]
    left = render(host, folder, name, 5.0, automation=[("fx", 1, "Bypass", points)])[0]
    echo = int(RATE * 0.25)
    check(abs(left[0] - 0.5) < 1e-3 and peak(left, echo - 2, echo + 3) > 0.05, "no echo before the bypass")
    check(abs(left[2 * RATE] - 1.0) < 1e-6, f"bypassed click is {left[2 * RATE]}")
    check(peak(left, 2 * RATE + 10, 2 * RATE + echo + 100) < 1e-6, "echo while bypassed")
    check(abs(left[4 * RATE] - 0.5) < 1e-3 and peak(left, 4 * RATE + echo - 2, 4 * RATE + echo + 3) > 0.05,
          "no echo after the bypass")

    name = "bypass-LV2"
    folder = create_session(host, name, RATE, 120, [Track("fx", "fx", "LV2", C.synced_delay(), before=[CLICK])])
    left = render(host, folder, name, 3.0, deactivate=[("fx", 1)])[0]
    check(abs(left[0] - 1.0) < 1e-6 and abs(left[2 * RATE] - 1.0) < 1e-6 and peak(left, 10, 2 * RATE - 1) < 1e-6,
          "the deactivated LV2 plug-in changed the sound")
    return "VST3 bypassed and back with a fresh start; LV2 passes dry while deactivated"


def case_macro_automation(host):
    """Automating "Macro 1" (the delay's mix in this creation) from 0 to 1 at 1 s: the click at 0
    passes dry with no echo, the click at 2 s comes back only as its echo."""
    name = "macro-VST3"
    folder = create_session(host, name, RATE, 120, [Track("fx", "fx", "VST3", C.synced_delay(sync=False), before=[CLICK])])
    left = render(host, folder, name, 3.0, automation=[("fx", 1, "Macro 1", [(0.0, 0.0), (1.0, 1e-6), (1.01, 1.0)])])[0]
    echo = int(round(RATE * 0.2))
    check(abs(left[0] - 1.0) < 1e-3 and peak(left, echo - 2, echo + 3) < 1e-4, "mix 0: not dry")
    check(abs(left[2 * RATE]) < 1e-3 and peak(left, 2 * RATE + echo - 2, 2 * RATE + echo + 3) > 0.05,
          f"mix 1: not wet ({left[2 * RATE]}, echo {peak(left, 2 * RATE + echo - 2, 2 * RATE + echo + 3)})")
    return f"dry {left[0]:.3f} / wet echo {peak(left, 2 * RATE + echo - 2, 2 * RATE + echo + 3):.3f}"


def case_saved_session(host):
    """A session saved by the host with a player in it reopens and renders bit for bit the same.
    The creations follow the song, so that starting the transport starts them over: how long the
    host ran them before the export (its pre-roll varies) then leaves no trace in the render."""
    for fmt in FORMATS:
        for track in (Track("chain", "fx", fmt, C.chain(), before=[CLICK]),
                      Track("studio", "instrument", fmt, C.studio(), midi=True)):
            name = f"saved-{fmt}-{track.name}"
            folder = create_session(host, name, RATE, 120, [track])
            first = render(host, folder, name, 3.0, resave=True, out_name="first")
            second = render(host, folder, name, 3.0, out_name="second")
            check(peak(first[0]) > 0.01, f"{fmt} {track.name}: silent render")
            check(first == second, f"{fmt} {track.name}: the reopened session renders differently")
    return "chain and studio creations, both formats: bit-identical after save and reopen"


def case_instances(host):
    """Two instances of each player with different creations in one session: each is heard with
    its own creation (two echoes 250 and 300 ms after a click, a generator and a synth)."""
    results = []
    for fmt in FORMATS:
        tracks = [Track("echo", "fx", fmt, C.synced_delay(), before=[CLICK]),
                  Track("plain", "fx", fmt, C.plain_delay(), before=[CLICK]),
                  Track("gen", "instrument", fmt, C.generative(), midi=True),
                  Track("synth", "instrument", fmt, C.synth(), midi=True, before=[NOTES])]
        name = f"instances-{fmt}"
        fx = render(host, create_session(host, name + "-fx", RATE, 120, tracks[:2]), name + "-fx", 1.0)[0]
        check(fx[0] > 0.9, f"{fmt}: the two dry clicks sum to {fx[0]}")
        for ms in (250, 300):
            at = RATE * ms // 1000
            check(peak(fx, at - 2, at + 3) > 0.1, f"{fmt}: no echo at {ms} ms")
        instruments = render(host, create_session(host, name + "-inst", RATE, 120, tracks[2:]), name + "-inst", 2.0)
        alone = render(host, create_session(host, name + "-gen", RATE, 120, tracks[2:3]), name + "-gen", 2.0)
        extra = max(abs(a - b) for a, b in zip(instruments[0], alone[0]))
        check(peak(alone[0]) > 0.01 and extra > 0.01, f"{fmt}: the synth instance adds nothing ({extra})")
        results.append(fmt)
    return "two effect and two instrument instances each heard in " + ", ".join(results)


def case_midi(host):
    """The instrument plays the notes a MIDI track sends it; with MIDI out on, a generative
    creation's notes reach the host as MIDI (the probe after the player turns note-ons into
    clicks on the right channel), with MIDI out off none do."""
    results = []
    for fmt in FORMATS:
        name = f"midi-{fmt}"
        tracks = [Track("synth", "instrument", fmt, C.synth(), midi=True, before=[NOTES], after=[PROBE])]
        left, right = render(host, create_session(host, name, RATE, 120, tracks), name, 2.0)
        onset = first_above(left, 1e-6)
        check(onset is not None and onset < 64, f"{fmt}: the synth did not play the first note ({onset})")
        check(peak(left, RATE // 2, RATE // 2 + RATE // 4) > 0.01, f"{fmt}: the second note is silent")
        check(peak(right) == 0.0, f"{fmt}: MIDI out is off, yet MIDI left the player")
        counts = []
        for midi_out in (True, False):
            name = f"midi-out-{fmt}-{midi_out}"
            tracks = [Track("gen", "instrument", fmt, C.generative(midi_out=midi_out, sync=False), midi=True, after=[PROBE])]
            right = render(host, create_session(host, name, RATE, 120, tracks), name, 2.0)[1]
            counts.append(sum(1 for v in right if v > 0.0))
        check(counts[0] >= 8 and counts[1] == 0, f"{fmt}: note-ons out with MIDI out on/off: {counts}")
        results.append(f"{fmt} {counts[0]} notes out")
    return ", ".join(results)


CASES = [case_bundles, case_tempo, case_transport_start, case_loop, case_bypass, case_macro_automation,
         case_saved_session, case_instances, case_midi]


def main():
    build = sys.argv[1]
    wanted = set(sys.argv[2:])
    host = Host(build)
    failures = 0
    if not wanted or "bundles" not in wanted:
        host.scan_vst3()
    for case in CASES:
        short = case.__name__[len("case_"):]
        if wanted and short not in wanted:
            continue
        try:
            print(f"ok   {short}: {case(host)}", flush=True)
        except (AssertionError, HostError, OSError, subprocess.SubprocessError) as error:
            failures += 1
            print(f"FAIL {short}: {error}", flush=True)
            if not isinstance(error, AssertionError):
                traceback.print_exc()
    ran = len(CASES) if not wanted else len(wanted)
    print(f"host tests: {ran - failures} passed, {failures} failed; host runs repeated after the host "
          f"crashed: {len(host.crashes)} ({', '.join(host.crashes) or 'none'})")
    if failures:
        print(f"sessions, scripts and renders kept in {host.root}")
    else:
        shutil.rmtree(host.root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
