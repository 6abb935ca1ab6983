#!/usr/bin/env python3
"""Prints the saved processor state of a player for one of the host tests' creations, in the form
the standalone wrapper keeps it in its settings file ("filterState").

    player-settings.py <creation name> [creation arguments as name=value ...]"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "hosts"))
import creations  # noqa: E402
from ardour import memory_block_text, player_state  # noqa: E402

arguments = {}
for item in sys.argv[2:]:
    key, _, value = item.partition("=")
    arguments[key] = value == "1" if value in ("0", "1") else value
print(memory_block_text(player_state(getattr(creations, sys.argv[1])(**arguments))))
