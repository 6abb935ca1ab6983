"""Drives the players inside Ardour, headless: sessions made and rendered by Ardour's Lua session
tool on its dummy audio back end, plug-in state written into saved sessions, exports read back.

Everything runs under a private HOME with its own plug-in folders, so nothing of the user's is read
or written."""

import base64
import os
import re
import shutil
import struct
import subprocess
import tempfile
import textwrap
import wave
from pathlib import Path

import json
from xml.sax.saxutils import quoteattr

HERE = Path(__file__).resolve().parent
LUA_TOOL = "ardour7-lua"
ARDOUR_LIBS = "/usr/lib/ardour7"
# A float WAV at the session's rate, nothing normalised or dithered; ours, in the private HOME.
EXPORT_PRESET = "6d1f3a0e-5b7c-4e51-9a0f-2c8e7b3d9a41"
FLOAT_FORMAT = "20b4ab09-6452-4cb3-bd66-b921cdbd2942"  # Ardour's own "BWAV 32float Export"

PLUGINS = {
    ("fx", "VST3"): ("Zevrin Fendral FX", "ARDOUR.PluginType.VST3"),
    ("fx", "LV2"): ("urn:zevrin:fendral-fx", "ARDOUR.PluginType.LV2"),
    ("instrument", "VST3"): ("Zevrin Fendral Player", "ARDOUR.PluginType.VST3"),
    ("instrument", "LV2"): ("urn:zevrin:fendral-player", "ARDOUR.PluginType.LV2"),
}

PARAMETERS = [("delay.drive", 0.0), ("delay.feedback", 0.4), ("delay.mix", 0.3), ("delay.timeMs", 420.0),
              ("delay.toneHz", 20000.0), ("macro.1", 0.5), ("macro.2", 0.5), ("macro.3", 0.5), ("macro.4", 0.5)]


# How a session script ends once its session is saved and its export is on disk: without tearing
# the session down, which is where Ardour 7.3's session tool now and then finds the memory of its
# export channels corrupted (seen with only Ardour's own plug-ins too) and dies from a signal.
LEAVE = "io.stdout:flush (); os.exit (0, false)"


class HostError(Exception):
    pass


class Host:
    """One private HOME with the build's bundles where Ardour looks for them."""

    def __init__(self, build):
        self.build = Path(build).resolve()
        self.root = Path(tempfile.mkdtemp(prefix="zevrin-hosts-"))
        self.home = self.root / "home"
        vst3 = self.home / ".vst3"
        vst3.mkdir(parents=True)
        for bundle in (self.build / "plugins" / "vst3").glob("*.vst3"):
            (vst3 / bundle.name).symlink_to(bundle)
        scripts = self.home / ".config" / "ardour7" / "scripts"
        scripts.mkdir(parents=True)
        for script in (HERE / "scripts").glob("*.lua"):
            (scripts / script.name).symlink_to(script)
        export = self.home / ".config" / "ardour7" / "export"
        export.mkdir(parents=True)
        (export / "zevrin-float.preset").write_text(
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<ExportPreset id="{EXPORT_PRESET}" name="Zevrin float">\n'
            f'  <ExportFormat id="{FLOAT_FORMAT}"/>\n</ExportPreset>\n')
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "LV2_PATH": f"{self.build / 'plugins' / 'lv2'}:/usr/lib/lv2",
            "VST3_PATH": str(vst3),
        })
        # No display: the framework would otherwise fall back to ":0" and to whatever runs there.
        self.env["DISPLAY"] = ":4077"
        self.sessions = 0
        self.crashes = []

    def scan_vst3(self):
        """Ardour's own scanner over our bundles; its cache is what the session tool then loads."""
        env = dict(self.env, LD_LIBRARY_PATH=ARDOUR_LIBS)
        bundles = sorted(str(p) for p in (self.home / ".vst3").glob("*.vst3"))
        result = subprocess.run([f"{ARDOUR_LIBS}/ardour-vst3-scanner", "-f", "-v", *bundles], env=env,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise HostError("ardour-vst3-scanner failed:\n" + result.stdout + result.stderr)
        return result.stdout + result.stderr

    def lua(self, body, timeout=120, before_retry=None):
        """Runs a session script; raises on a Lua error. Returns what the script printed.
        before_retry undoes what a run that died may have left (a half-made session)."""
        script = self.root / f"script-{self.sessions}.lua"
        self.sessions += 1
        script.write_text(textwrap.dedent(body) + "\nquit()\n")
        for attempt in range(4):
            result = subprocess.run([LUA_TOOL, str(script)], env=self.env, capture_output=True, text=True,
                                    timeout=timeout, cwd=self.root)
            out = result.stdout + result.stderr
            # Should the session tool still die from a signal (see LEAVE), the run is repeated, up
            # to three times, and counted, so that it stays visible.
            if result.returncode >= 0:
                break
            self.crashes.append(f"{script.name}: signal {-result.returncode}")
            if before_retry is not None:
                before_retry()
        self.last_output = out
        if result.returncode != 0 or re.search(r"^Error:|attempt to|stack traceback", out, re.M):
            raise HostError(f"{script.name} failed ({result.returncode}):\n{out}")
        return out


# ------------------------------------------------------------------------------------------------
# The player's saved state: the framework's binary form of the state tree, as the plug-in writes it.

BINARY_XML_MAGIC = 0x21324356
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def player_state(creation, parameters=None, generator_running=True):
    values = dict(PARAMETERS)
    # The macros start where the creation's own values stand, as after loading it.
    if isinstance(creation, dict) and "macros" in creation:
        modules = creation.get("modules", [])
        for i, macro in enumerate(creation["macros"][:4]):
            if macro["module"] < len(modules):
                values[f"macro.{i + 1}"] = float(modules[macro["module"]]["values"][macro["parameter"]])
    # A delay creation plays from the host parameters, which loading it sets from its document.
    if isinstance(creation, dict) and creation.get("engine", "").startswith("zevrin-delay"):
        for key, value in creation["parameters"].items():
            values[f"delay.{key}"] = float(value)
    values.update(parameters or {})
    params = "".join(f'<PARAM id="{k}" value="{values[k]!r}"/>' for k in sorted(values))
    text = json.dumps(creation, separators=(", ", ": ")) if not isinstance(creation, str) else creation
    xml = ('<?xml version="1.0" encoding="UTF-8"?> <ZevrinPlayer creation=' + quoteattr(text, {'"': "&quot;"})
           + ' runtimeChanges="{}" playerStateVersion="4" hasSelection="1" generatorRunning="'
           + ("1" if generator_running else "0") + '">' + params + "</ZevrinPlayer>")
    data = xml.encode("utf-8") + b"\0"
    return struct.pack("<II", BINARY_XML_MAGIC, len(data)) + data


def memory_block_text(block):
    """The framework's own base-64 form: "<size>.<characters>", six bits each from the lowest up."""
    bits = int.from_bytes(block, "little")
    chars = []
    for position in range((len(block) * 8 + 5) // 6):
        chars.append(ALPHABET[(bits >> (6 * position)) & 63])
    return f"{len(block)}." + "".join(chars)


def _vst3_chunk_with_state(chunk, state):
    """Ardour keeps a VST3 plug-in's state as a VST3 preset: header, the component's data, a list.
    The component data is the processor's state followed by the wrapper's own private data."""
    magic, version, class_id, list_offset = struct.unpack_from("<4si32sq", chunk, 0)
    if magic != b"VST3" or chunk[list_offset:list_offset + 4] != b"List":
        raise HostError("not a VST3 preset chunk")
    count = struct.unpack_from("<i", chunk, list_offset + 4)[0]
    entries = [struct.unpack_from("<4sqq", chunk, list_offset + 8 + 20 * i) for i in range(count)]
    comp = [e for e in entries if e[0] == b"Comp"][0]
    data = chunk[comp[1]:comp[1] + comp[2]]
    old_magic, old_size = struct.unpack_from("<II", data, 0)
    if old_magic != BINARY_XML_MAGIC:
        raise HostError("the component data does not start with the player's state")
    new_data = state + data[8 + old_size:]
    body = struct.pack("<4si32sq", magic, version, class_id, 48 + len(new_data)) + new_data
    return body + b"List" + struct.pack("<i", 1) + struct.pack("<4sqq", b"Comp", 48, len(new_data))


def set_plugin_state(session_dir, name, processor_name, state, nth=0, kind=None):
    """Writes state into the nth processor called processor_name of a saved session, in whichever
    form its format keeps it."""
    session_file = Path(session_dir) / f"{name}.ardour"
    text = session_file.read_text()
    processors = [m for m in re.finditer(r'<Processor id="(\d+)" name="' + re.escape(processor_name)
                                         + r'"[^>]*type="(vst3|lv2)"', text) if kind in (None, m.group(2))]
    if len(processors) <= nth:
        raise HostError(f"no processor {processor_name} #{nth} in {session_file}")
    match = processors[nth]
    kind = match.group(2)
    if kind == "vst3":
        start = text.index("<chunk>", match.end()) + len("<chunk>")
        end = text.index("</chunk>", start)
        chunk = base64.b64decode(text[start:end])
        text = text[:start] + base64.b64encode(_vst3_chunk_with_state(chunk, state)).decode() + text[end:]
        session_file.write_text(text)
    else:
        proc_end = text.index("</Processor>", match.end())
        state_dir = re.search(r'<lv2 [^>]*template-dir="([^"]*)"|<lv2 [^>]*state-dir="([^"]*)"',
                              text[match.end():proc_end])
        folder = state_dir.group(1) or state_dir.group(2)
        ttl = Path(session_dir) / "plugins" / match.group(1) / folder / "state.ttl"
        if not ttl.exists():
            ttl = next((Path(session_dir) / "plugins" / match.group(1)).glob("state*/state.ttl"))
        content = ttl.read_text()
        content, replaced = re.subn(r'(:StateString> )"[^"]*"', lambda m: m.group(1) + '"' + memory_block_text(state) + '"', content)
        if replaced != 1:
            raise HostError(f"no state string in {ttl}")
        ttl.write_text(content)


# ------------------------------------------------------------------------------------------------

def read_wav(path):
    """Float WAV (Ardour's 32-bit float export) as a list of channels of floats."""
    data = Path(path).read_bytes()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise HostError(f"{path} is not a WAV file")
    position, channels, fmt, frames = 12, 0, None, None
    while position < len(data):
        tag, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if tag == b"fmt ":
            fmt, channels = struct.unpack_from("<HH", body, 0)
        elif tag == b"data":
            frames = body
        position += 8 + size + (size & 1)
    if fmt != 3 or frames is None:
        raise HostError(f"{path}: not a float WAV (format {fmt})")
    values = struct.unpack(f"<{len(frames) // 4}f", frames)
    return [list(values[c::channels]) for c in range(channels)]


# ------------------------------------------------------------------------------------------------
# Sessions

class Track:
    """One track of a test session: audio (with the test click in front) or MIDI (with the test
    notes in front), then the given processors ("player", or the name of a Lua or host plug-in),
    and the player's creation and parameters to write into its saved state."""

    def __init__(self, name, kind, fmt, creation=None, parameters=None, midi=False, before=(), after=(), plugin=None,
                 bare=False):
        self.name, self.kind, self.fmt, self.plugin, self.bare = name, kind, fmt, plugin, bare
        self.creation, self.parameters, self.midi = creation, parameters, midi
        self.before, self.after = list(before), list(after)


def _lua_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def create_session(host, name, rate, tempo, tracks, metre=(4, 4), block=1024):
    """Makes and saves a session, then writes each player's state into it. Returns its folder."""
    folder = host.root / name
    lines = [
        f'AudioEngine:set_backend ("None (Dummy)", "", ""):set_buffer_size ({block})',
        f"local s = create_session ({_lua_quote(str(folder))}, {_lua_quote(name)}, {rate})",
        "assert (s)",
        "local tm = Temporal.TempoMap.fetch_writable ()",
        f"tm:set_tempo (Temporal.Tempo ({tempo}, {tempo}, 4), Temporal.timepos_t (0))",
        f"tm:set_meter (Temporal.Meter ({metre[0]}, {metre[1]}), Temporal.timepos_t (0))",
        "Temporal.TempoMap.update (tm)",
        "local function add (t, proc, at) assert (not proc:isnil ()); t:add_processor_by_index (proc, at, nil, true) end",
    ]
    # No track listens to the back end's inputs: what the players get comes from the session alone.
    for track in tracks:
        if track.midi:
            lines.append(f"local t = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ('midi'), 1), "
                         f"ARDOUR.ChanCount (ARDOUR.DataType ('audio'), 2), true, ARDOUR.PluginInfo (), nil, nil, 1, "
                         f"{_lua_quote(track.name)}, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front ()")
        else:
            lines.append(f"local t = Session:new_audio_track (2, 2, nil, 1, {_lua_quote(track.name)}, "
                         "ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front ()")
        chain = track.before + ([] if track.bare else ["player"]) + track.after
        for position, item in enumerate(chain):
            if item == "player":
                uri, kind = track.plugin or PLUGINS[(track.kind, track.fmt)]
                lines.append(f"add (t, ARDOUR.LuaAPI.new_plugin (Session, {_lua_quote(uri)}, {kind}, ''), {position})")
            elif item.startswith("lua:"):
                lines.append(f"add (t, ARDOUR.LuaAPI.new_luaproc (Session, {_lua_quote(item[4:])}), {position})")
            else:
                plugin_kind, uri = item.split(":", 1)
                lines.append(f"add (t, ARDOUR.LuaAPI.new_plugin (Session, {_lua_quote(uri)}, "
                             f"ARDOUR.PluginType.{plugin_kind}, ''), {position})")
    # Every track feeds the master bus by name: Ardour connects new tracks' outputs from a thread
    # of its own, which a session saved at once may not have waited for.
    for track in tracks:
        lines += [f"do local t = Session:route_by_name ({_lua_quote(track.name)})",
                  "  t:output ():disconnect_all (nil)",
                  "  for c = 0, 1 do",
                  "    local port = t:output ():audio (c)",
                  "    if not port:isnil () then assert (port:connect ('Master/audio_in ' .. (c + 1)) == 0) end",
                  "  end",
                  "end"]
    lines += ['Session:save_state ("")', LEAVE]
    host.lua("\n".join(lines), before_retry=lambda: shutil.rmtree(folder, ignore_errors=True))

    counts = {}
    for track in tracks:
        if track.creation is None or track.bare:
            continue
        display = PLUGIN_NAMES[track.kind]
        nth = counts.get((display, track.fmt), 0)
        counts[(display, track.fmt)] = nth + 1
        set_plugin_state(folder, name, display, player_state(track.creation, track.parameters), nth,
                         kind=track.fmt.lower())
    return folder


PLUGIN_NAMES = {"fx": "Zevrin Fendral FX", "instrument": "Zevrin Fendral Player"}


def render(host, folder, name, seconds, start=0, automation=(), resave=False, timing=False, out_name="render",
           deactivate=(), block=1024):
    """Opens a saved session, optionally writes automation, exports seconds of it from sample start
    and returns the channels. automation: (track, plugin index, parameter name, [(seconds, value)]).
    With resave the session is saved and closed after the export (its state as the host keeps it)."""
    export = host.root / f"export-{name}-{out_name}"
    lines = [
        # The same period as the session was made with: Ardour 7.3's export channels keep buffers
        # sized for the engine's period, and a session opened at another period can overrun them.
        f'AudioEngine:set_backend ("None (Dummy)", "", ""):set_buffer_size ({block})',
        f"local s = load_session ({_lua_quote(str(folder))}, {_lua_quote(name)})",
        "assert (s)",
        "local rate = Session:nominal_sample_rate ()",
    ]
    for track, plugin_index in deactivate:
        lines.append(f"Session:route_by_name ({_lua_quote(track)}):nth_plugin ({plugin_index}):deactivate ()")
    for track, plugin_index, parameter, points in automation:
        lines += [
            f"do local r = Session:route_by_name ({_lua_quote(track)}); assert (not r:isnil ())",
            f"  local proc = r:nth_plugin ({plugin_index}); assert (not proc:isnil ())",
            "  local al, cl",
            "  for n = 0, 63 do",
            "    local ok, a, c, d = pcall (ARDOUR.LuaAPI.plugin_automation, proc, n)",
            f"    if ok and not a:isnil () and d.label == {_lua_quote(parameter)} then al, cl = a, c; break end",
            "  end",
            f"  assert (al, 'no automatable parameter ' .. {_lua_quote(parameter)})",
        ]
        for when, value in points:
            lines.append(f"  cl:add (Temporal.timepos_t ({int(round(when * 1e6))} * rate // 1000000), {value}, false, false)")
        lines += [
            "  local insert = proc:to_insert ()",
            "  local played = false",
            "  for c = 0, insert:plugin (0):parameter_count () do",
            "    local ac = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, c), false)",
            f"    if not ac:isnil () and ac:name () == {_lua_quote(parameter)} then ac:set_automation_state (ARDOUR.AutoState.Play); played = true end",
            "  end",
            "  assert (played, 'no automation control')",
            "end"]
    lines += [
        "local e = Session:simple_export ()",
        f"e:set_name ({_lua_quote(out_name)})",
        f"e:set_folder ({_lua_quote(str(export))})",
        f"e:set_range ({start}, {start} + math.floor ({seconds} * rate))",
        f"assert (e:set_preset ({_lua_quote(EXPORT_PRESET)}))",
        "assert (e:run_export ())",
    ]
    if timing:
        # The host's own per-plug-in timing of the processing it just did, in microseconds.
        lines += [
            "for r in Session:get_routes ():iter () do",
            "  local i = 0",
            "  while true do",
            "    local proc = r:nth_plugin (i)",
            "    if proc:isnil () then break end",
            "    local ok, t = proc:to_insert ():get_stats (0, 0, 0, 0)",
            "    if ok then print (string.format ('timing|%s|%s|%s|%s|%s|%s', r:name (), proc:name (), t[1], t[3], t[2], t[4])) end",
            "    i = i + 1",
            "  end",
            "end",
        ]
    if resave:
        lines.append('Session:save_state ("")')
    lines.append(LEAVE)
    export.mkdir(exist_ok=True)
    host.lua("\n".join(lines))
    return read_wav(export / f"{out_name}.wav")


SUPERCLOCK_RATE = 282240000  # the session file's unit of time ("a" positions)


def record_looping(host, folder, name, track, loop_seconds, seconds):
    """Plays a saved session in real time with a loop range from its start, records the output of
    one track into a new track for the given time and returns the recording's channels (the loop
    is what only a playing host does: an export never jumps)."""
    session_file = Path(folder) / f"{name}.ardour"
    text = session_file.read_text()
    loop = (f'<Locations>\n    <Location id="990001" name="Loop" start="a0" end="a{int(loop_seconds * SUPERCLOCK_RATE)}" '
            'flags="IsAutoLoop,IsHidden" locked="0" timestamp="0" cue="0"/>\n  </Locations>')
    if "<Locations/>" not in text:
        raise HostError("the session already has locations")
    session_file.write_text(text.replace("<Locations/>", loop))
    host.lua(f"""
        AudioEngine:set_backend ("None (Dummy)", "", ""):set_buffer_size (1024)
        assert (load_session ({_lua_quote(str(folder))}, {_lua_quote(name)}))
        local rec = Session:new_audio_track (2, 2, nil, 1, "rec", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false):front ()
        local source = Session:route_by_name ({_lua_quote(track)})
        rec:input ():disconnect_all (nil)
        source:output ():disconnect_all (nil)
        for c = 0, 1 do assert (source:output ():audio (c):connect (rec:input ():audio (c):name ()) == 0) end
        rec:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
        Session:maybe_enable_record (false)
        Session:request_play_loop (true, true)
        Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
        os.execute ("sleep {seconds}")
        Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
        os.execute ("sleep 1")
        Session:save_state ("")
        {LEAVE}
    """)
    files = sorted((Path(folder) / "interchange" / name / "audiofiles").glob("*rec*%L.wav"))
    if not files:
        raise HostError("nothing was recorded")
    return read_wav(files[0])
