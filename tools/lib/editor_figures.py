#!/usr/bin/env python3
"""The work of tools/editor-figures.sh, inside its virtual display and JACK server (DISPLAY, HOME and
JACK_DEFAULT_SERVER are set by it).

    editor_figures.py BUILD SECONDS

For each player it writes a library folder with one creation per face, starts the program, chooses
each face from "My creations" and measures it at rest. Figures of one face:
  cpu      CPU time of the program and all its child processes over SECONDS, in % of one core
  rss/pss  summed over those processes (MB)
  procs    the program and its child processes; threads of all of them (of the program alone)
  sockets  sockets the program holds
For the faceplate page: "first frame" is the time from the click on the creation to the first
screen sample from which on the page area shows the settled page; the samples before it are
counted by what they showed (the previous face, the editor's background, a white area, or
anything else: a partly drawn page, a stale menu).
"""

import ctypes
import hashlib
import importlib.util
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "hosts"))
import creations  # noqa: E402  (the host tests' creation documents)
ACCOUNT = "7c1d2e3f-0000-4000-8000-00000000f16e"

# ---------------------------------------------------------------------------------------------
# Creations: the library fixture's effect, modular and generative documents, and a studio and a
# synth document of our own.

def fixture_documents():
    found = importlib.util.spec_from_file_location("library_fixture", os.path.join(HERE, "..", "library-fixture.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return {name: entry[4] for name, entry in module.DOCUMENTS.items()}


def studio_document():
    return creations.studio_document(
        "figures-studio", "Figures Studio", "Four layers over a slow chord cycle.", creations.four_module_chain(),
        ["Play", "Voices"],
        [{"kind": "knob", "label": "Tempo", "target": "tempo", "page": 0},
         {"kind": "selector", "label": "Key", "target": "root", "page": 0},
         {"kind": "knob", "label": "Bars", "target": "chordBars", "page": 0},
         {"kind": "knob", "label": "Echo time", "target": "a.0.0", "page": 0},
         {"kind": "knob", "label": "Room", "target": "b.0.1", "page": 0},
         {"kind": "switch", "label": "Mute bass", "target": "v0.mute", "page": 1}])


def synth_document():
    return creations.synth_document("figures-synth", "Figures Synth")


def write_library(creations):
    """creations: (name, kind, document text) in menu order."""
    root = os.path.join(os.environ["HOME"], ".config", "Zevrin", "Library")
    entries = []
    for index, (name, kind, text) in enumerate(creations):
        cid = "f16e0000-0000-4000-8000-%012d" % (index + 1)
        checksum = hashlib.sha256(text.encode("utf-8")).hexdigest()
        folder = os.path.join(root, ACCOUNT, cid)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "1-%s.zevrin.licensed" % checksum), "w", encoding="utf-8") as f:
            json.dump({"format": "zevrin-licensed-v1", "document": text}, f)
        entries.append({"id": cid, "name": name, "kind": kind, "revision": 1, "checksum": checksum, "installed": True})
    with open(os.path.join(root, ACCOUNT, "index.json"), "w", encoding="utf-8") as f:
        json.dump({"accountId": ACCOUNT, "creations": entries}, f)
    with open(os.path.join(root, "active.json"), "w", encoding="utf-8") as f:
        json.dump({"accountId": ACCOUNT}, f)

# ---------------------------------------------------------------------------------------------
# Screen samples through Xlib: every 4th pixel of every 4th row, green channel only.

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    STEP = 4

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.display = self.x.XOpenDisplay(None)
        self.root = self.x.XDefaultRootWindow(self.display)

    def grab(self, left, top, width, height):
        image = self.x.XGetImage(self.display, self.root, left, top, width, height, 0xffffffff, 2)
        if not image:
            return None
        i = image.contents
        data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        s = self.STEP
        rows = [data[r * i.bytes_per_line + 1: r * i.bytes_per_line + i.width * 4: 4 * s] for r in range(0, i.height, s)]
        self.x.XDestroyImage(image)
        return rows


def region(rows, left, top, width, height):
    """The samples of a rectangle given in grab coordinates."""
    s = Screen.STEP
    return [row[left // s:(left + width) // s] for row in rows[top // s:(top + height) // s]]


def differing(a, b, tolerance=40):
    """Share of samples that differ by more than tolerance."""
    total = changed = 0
    for ra, rb in zip(a, b):
        for pa, pb in zip(ra, rb):
            total += 1
            changed += abs(pa - pb) > tolerance
    return changed / total if total else 1.0


def mean(a):
    values = [p for row in a for p in row]
    return sum(values) / len(values) if values else 0

# ---------------------------------------------------------------------------------------------
# Processes.

def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                tree.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    return tree


def process_tree(pid):
    tree, result, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        result.append(p)
        todo.extend(tree.get(p, []))
    return result


def stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]), int(fields[17])


def memory(pid):
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def sockets(pid):
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            count += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return count


def thread_ticks(pid):
    """CPU ticks of the program's threads by kind: its message thread (the main thread), the
    framework's timer thread, and all others (audio, page server)."""
    result = {"message": 0, "timer": 0, "threads": 0}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        kind = "message" if int(task) == pid else "timer" if name == "JUCE Timer" else "threads"
        result[kind] += int(fields[11]) + int(fields[12])
    return result


def at_rest(pid, seconds):
    """Figures of the program and its child processes over seconds of rest."""
    hz = os.sysconf("SC_CLK_TCK")

    def ticks():
        result = {}
        for p in process_tree(pid):
            try:
                result[p] = stat(p)[0]
            except OSError:
                pass
        return result

    start, own_start, started = ticks(), thread_ticks(pid), time.monotonic()
    time.sleep(seconds)
    end, own_end, elapsed = ticks(), thread_ticks(pid), time.monotonic() - started
    cpu = sum(t - start.get(p, 0) for p, t in end.items()) / hz / elapsed * 100
    share = {kind: (own_end[kind] - own_start[kind]) / hz / elapsed * 100 for kind in own_end}
    share["children"] = sum(t - start.get(p, 0) for p, t in end.items() if p != pid) / hz / elapsed * 100
    procs = process_tree(pid)
    threads = rss = pss = 0
    for p in procs:
        try:
            threads += stat(p)[1]
            r, s = memory(p)
            rss += r
            pss += s
        except OSError:
            pass
    return {"cpu": cpu, "share": share, "rss": rss / 1024, "pss": pss / 1024, "procs": len(procs), "threads": threads,
            "own threads": stat(pid)[1], "sockets": sockets(pid)}

# ---------------------------------------------------------------------------------------------
# The program's window.

def run(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def window_of(title, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = run("xdotool", "search", "--name", "^%s$" % title).split()
        if found:
            return found[0]
        time.sleep(0.2)
    return None


def geometry(window):
    values = dict(line.split("=") for line in run("xdotool", "getwindowgeometry", "--shell", window).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def editor_origin(window, editor_height):
    x, y, width, height = geometry(window)
    return x + (width - 900) // 2, y + height - editor_height


def popup():
    """(x, y, height) of the open popup menu, else None."""
    for line in run("xwininfo", "-root", "-children").splitlines():
        if re.match(r'^ +0x[0-9a-f]+ "menu"', line):
            g = re.search(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", line)
            if g:
                return int(g.group(3)), int(g.group(4)), int(g.group(2))
    return None


def wait_until(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


class Program:
    def __init__(self, build, title, settle=2.0):
        self.title = title
        settings = os.path.join(os.environ["HOME"], ".config", title + ".settings")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        # The JACK server; no saved state, so the program starts on its welcome face.
        with open(settings, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
                    '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="Auto-connect ON" '
                    'audioInputDeviceName="Auto-connect ON" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>\n'
                    '  </VALUE>\n</PROPERTIES>\n')
        # The program's output (with its page view's) goes to ZEVRIN_FIGURES_LOGS when that names a folder.
        logs = os.environ.get("ZEVRIN_FIGURES_LOGS", os.environ["HOME"])
        os.makedirs(logs, exist_ok=True)
        self.log = open(os.path.join(logs, title + ".log"), "a")
        self.process = subprocess.Popen([os.path.join(build, "player", title)], stdout=self.log, stderr=subprocess.STDOUT)
        self.window = window_of(title)
        if self.window is None:
            raise RuntimeError(title + ": no window")
        self.editor_height = 470
        time.sleep(settle)
        # The editor fills the bottom of the window, below the wrapper's own bar.
        self.top = geometry(self.window)[3] - 470

    def choose(self, position, screen=None, sample_seconds=0.0):
        """Clicks the position-th creation of "My creations"; with a screen, samples it for
        sample_seconds after the click and returns [(seconds after the click, samples)], the grab
        rectangle and the settled editor height."""
        native = self.editor_height == 470
        ex, ey = editor_origin(self.window, self.editor_height)
        menu = (200, 142) if native else (194, 29)
        x, y, width, height = geometry(self.window)
        # Room for the window to grow downwards to the tallest page.
        box = (x, y, width, min(1100, 900 - y))
        # The face before its menu opens, to tell it from what follows the click.
        frames = [(-1.0, screen.grab(*box))] if screen is not None else []
        subprocess.run(["xdotool", "mousemove", str(ex + menu[0]), str(ey + menu[1]), "click", "1"])
        if not wait_until(lambda: popup() is not None, 5):
            raise RuntimeError(self.title + ": the menu did not open")
        time.sleep(0.3)
        px, py, _ = popup()
        subprocess.run(["xdotool", "mousemove", str(px + 100), str(py + 37 + 32 * (position - 1) + 16)])
        time.sleep(0.2)
        clicked = time.monotonic()
        subprocess.run(["xdotool", "click", "1"])
        if screen is not None:
            while time.monotonic() - clicked < sample_seconds:
                frames.append((time.monotonic() - clicked, screen.grab(*box)))
        wait_until(lambda: popup() is None, 10)
        return frames, box

    def settle(self, seconds):
        time.sleep(seconds)
        self.editor_height = geometry(self.window)[3] - self.top
        return self.editor_height

    def quit(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def first_frame(frames, box, window, editor_height, label):
    """Seconds from the click to the first sample from which on the page area shows the settled
    page, and the count of samples before it by what they showed (the previous face is the face as
    it was just after the click, or before its menu opened)."""
    x, y, width, height = geometry(window)
    ex, ey = x + (width - 900) // 2, y + height - editor_height
    area = (ex + 14 - box[0], ey + 65 - box[1], 872, editor_height - 105)
    previous = region(frames[0][1], *area)
    pages = [(t, region(rows, *area)) for t, rows in frames[1:] if rows is not None]
    keep = os.environ.get("ZEVRIN_FIGURES_FRAMES")
    if keep:
        # Every sample of the page area as a grey picture, for a look at what showed.
        os.makedirs(keep, exist_ok=True)
        for t, samples in pages:
            with open(os.path.join(keep, "%s-%05d.pgm" % (label, int(t * 1000))), "wb") as f:
                f.write(b"P5 %d %d 255\n" % (len(samples[0]), len(samples)) + b"".join(bytes(r) for r in samples))
    final, before = pages[-1][1], pages[0][1]
    first = None
    for i in range(len(pages) - 1, -1, -1):
        if differing(pages[i][1], final) > 0.02:
            break
        first = i
    shown = {"previous face": 0, "background": 0, "white": 0, "other": 0}
    background = 0x1f   # the editor's page background, green channel
    # What showed is judged in the page area's top 300 pixels, which are inside the editor whatever
    # its height at the time.
    top = 300 // Screen.STEP
    for t, samples in pages[:first]:
        samples = samples[:top]
        if all(abs(p - background) <= 6 for row in samples for p in row):
            shown["background"] += 1
        elif differing(samples, before[:top]) <= 0.02 or differing(samples, previous[:top]) <= 0.02:
            shown["previous face"] += 1
        elif mean(samples) > 200:
            shown["white"] += 1
        else:
            shown["other"] += 1
    return (pages[first][0] if first is not None else None), shown, len(pages)

# ---------------------------------------------------------------------------------------------

def report(player, face, figures, extra=""):
    share = figures["share"]
    print("%-22s %-22s %6.2f %%  (%4.2f %4.2f %4.2f %6.2f)  %7.1f / %6.1f MB  %2d / %3d (%2d)  %3d  %s" % (
        player, face, figures["cpu"], share["message"], share["timer"], share["threads"], share["children"],
        figures["rss"], figures["pss"], figures["procs"], figures["threads"], figures["own threads"],
        figures["sockets"], extra), flush=True)


def main():
    build, seconds = sys.argv[1], float(sys.argv[2])
    programs = sys.argv[3:] or ["fx", "player"]
    documents = fixture_documents()
    screen = Screen()
    print("cpu: the program and its child processes, in % of one core; in brackets: its message thread, the\n"
          "framework's timer thread, its other threads (audio, page server) and its child processes")
    print("%-22s %-22s %8s  %-29s  %17s  %17s  %3s" % ("program", "face", "cpu", "(msg  timer other  child)",
                                                     "rss / pss", "procs / thr (own)", "sck"))

    fx = "Zevrin Fendral FX"
    write_library([("Afterglow", "effect", documents["afterglow"]), ("First Delay", "effect", documents["delay"]),
                   ("Tidal Ensemble", "instrument", documents["tidal"]),
                   ("Figures Studio", "instrument", json.dumps(studio_document(), separators=(",", ":"))),
                   ("Figures Synth", "instrument", json.dumps(synth_document(), separators=(",", ":")))])

    if "fx" in programs:
        program = Program(build, fx)
        report(fx, "welcome", at_rest(program.process.pid, seconds))
        for position, face in ((2, "delay (native)"), (1, "modular (native)")):
            program.choose(position)
            program.settle(2)
            report(fx, face, at_rest(program.process.pid, seconds))
        program.quit()
    if "player" not in programs:
        return

    pl = "Zevrin Fendral Player"
    program = Program(build, pl)
    report(pl, "welcome", at_rest(program.process.pid, seconds))
    program.choose(1)
    program.settle(2)
    report(pl, "generative (native)", at_rest(program.process.pid, seconds))
    for position, face in ((2, "studio (page)"), (1, "generative after page"), (3, "synth (page)"), (2, "studio again (page)")):
        frames, box = program.choose(position, screen, 4.0 if position != 1 else 0.0)
        height = program.settle(1)
        extra = ""
        if len(frames) > 1:
            seconds_to_frame, shown, samples = first_frame(frames, box, program.window, height, re.sub(r"\W+", "-", face))
            extra = "first frame %s s; before it %d samples: %s" % (
                "%.2f" % seconds_to_frame if seconds_to_frame is not None else "never",
                sum(shown.values()), ", ".join("%s %d" % kv for kv in shown.items() if kv[1]))
        report(pl, face, at_rest(program.process.pid, seconds), extra)
    program.quit()


if __name__ == "__main__":
    main()
