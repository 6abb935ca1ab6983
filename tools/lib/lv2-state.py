#!/usr/bin/env python3
"""Writes an LV2 state folder that loads a player with one of the host tests' creations (what
`jalv -l FOLDER` reads).

    lv2-state.py FOLDER PLUGIN-URI CREATION-NAME [name=value ...]"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "hosts"))
import creations  # noqa: E402
from ardour import memory_block_text, player_state  # noqa: E402

folder, uri, name = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
arguments = {}
for item in sys.argv[4:]:
    key, _, value = item.partition("=")
    arguments[key] = value == "1" if value in ("0", "1") else value
state = memory_block_text(player_state(getattr(creations, name)(**arguments)))
folder.mkdir(parents=True, exist_ok=True)
prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
(folder / "manifest.ttl").write_text(prefixes + f"<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <{uri}> ;\n"
                                     "\trdfs:seeAlso <state.ttl> .\n")
(folder / "state.ttl").write_text(prefixes + f"<>\n\ta pset:Preset ;\n\tlv2:appliesTo <{uri}> ;\n"
                                  f"\tstate:state [\n\t\t<{uri}:StateString> \"{state}\"\n\t] .\n")
