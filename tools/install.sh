#!/usr/bin/env bash
# Installs the three programs, their desktop entries and icons, and the players' VST3 and LV2
# plug-ins where Linux hosts look for them; with --uninstall removes exactly what it installed.
#
#   tools/install.sh                      for this user: ~/.local/bin, ~/.local/share, ~/.vst3, ~/.lv2
#   sudo tools/install.sh --prefix /usr/local   for everyone: /usr/local/bin, /usr/local/share,
#                                               /usr/local/lib/vst3, /usr/local/lib/lv2
#   tools/install.sh --uninstall [--prefix DIR]
#
# The players start "Zevrin Library" from ~/.local/bin, else from /usr/local/bin: install it with
# one of the two forms above. Builds first when the build folder ($ZEVRIN_BUILD_DIR or build/)
# lacks a product. A list of what was installed is kept beside the desktop entries, for --uninstall.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRIN_BUILD_DIR:-$here/build}"

prefix="" uninstall=""
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) prefix="${2:?--prefix needs a folder}"; shift 2 ;;
        --prefix=*) prefix="${1#--prefix=}"; shift ;;
        --uninstall) uninstall=yes; shift ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [ -n "$prefix" ]; then
    bin="$prefix/bin" share="$prefix/share" vst3="$prefix/lib/vst3" lv2="$prefix/lib/lv2"
else
    bin="$HOME/.local/bin" share="${XDG_DATA_HOME:-$HOME/.local/share}" vst3="$HOME/.vst3" lv2="$HOME/.lv2"
fi
manifest="$share/zevrin/installed-files"

if [ -n "$uninstall" ]; then
    [ -f "$manifest" ] || { echo "install.sh: nothing installed under ${prefix:-your home} ($manifest is missing)"; exit 1; }
    # Files first, then the folders the install made, deepest first.
    tac "$manifest" | while IFS= read -r path; do
        if [ -d "$path" ] && [ ! -L "$path" ]; then rmdir "$path" 2>/dev/null || true; else rm -f "$path"; fi
    done
    rm -f "$manifest"; rmdir "$share/zevrin" 2>/dev/null || true
    command -v update-desktop-database >/dev/null && update-desktop-database "$share/applications" 2>/dev/null || true
    echo "Removed Zevrin from ${prefix:-your home folder}."
    exit 0
fi

programs=("Zevrin Fendral FX" "Zevrin Fendral Player" "Zevrin Library")
program_paths=("$build/player/Zevrin Fendral FX" "$build/player/Zevrin Fendral Player" "$build/library/Zevrin Library")
missing=""
for p in "${program_paths[@]}"; do [ -x "$p" ] || missing=yes; done
for name in "Zevrin Fendral FX" "Zevrin Fendral Player"; do
    [ -d "$build/plugins/vst3/$name.vst3" ] && [ -d "$build/plugins/lv2/$name.lv2" ] || missing=yes
done
[ -z "$missing" ] || "$here/tools/build.sh"

mkdir -p "$share/zevrin"
: >"$manifest.new"
record() { printf '%s\n' "$1" >>"$manifest.new"; }
# put SOURCE DEST [MODE]: copies one file (stripped when it is a program or library), recorded.
put()
{
    mkdir -p "$(dirname "$2")"
    if [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = "177ELF" ]; then
        install -m "${3:-755}" -s "$1" "$2"
    else
        install -m "${3:-644}" "$1" "$2"
    fi
    record "$2"
}
# put_tree SOURCE-FOLDER DEST-FOLDER: a bundle, folder by folder, recorded.
put_tree()
{
    local src="$1" dest="$2" item rel
    rm -rf "$dest"
    mkdir -p "$dest"; record "$dest"
    while IFS= read -r -d '' item; do
        rel="${item#"$src"/}"
        if [ -d "$item" ]; then mkdir -p "$dest/$rel"; record "$dest/$rel"; else put "$item" "$dest/$rel"; fi
    done < <(find "$src" -mindepth 1 -print0 | sort -z)
}

ids=("zevrin-fendral-fx" "zevrin-fendral-player" "zevrin-library")
comments=("Effect player for Zevrin creations" "Instrument player for Zevrin creations" "Pairs your account and keeps your Zevrin creations")
categories=("AudioVideo;Audio;" "AudioVideo;Audio;Midi;" "AudioVideo;Audio;")
for i in 0 1 2; do
    put "${program_paths[$i]}" "$bin/${programs[$i]}"
    if [ "$i" -lt 2 ]; then
        put "$here/tools/desktop/${ids[$i]}.svg" "$share/icons/hicolor/scalable/apps/${ids[$i]}.svg"
        icon="$share/icons/hicolor/scalable/apps/${ids[$i]}.svg"
    else
        put "$here/library/art/LibraryIcon.png" "$share/icons/hicolor/256x256/apps/${ids[$i]}.png"
        icon="$share/icons/hicolor/256x256/apps/${ids[$i]}.png"
    fi
    entry="$share/applications/${ids[$i]}.desktop"
    mkdir -p "$(dirname "$entry")"
    cat >"$entry" <<DESKTOP
[Desktop Entry]
Type=Application
Name=${programs[$i]}
Comment=${comments[$i]}
Exec="$bin/${programs[$i]}"
Icon=$icon
Terminal=false
Categories=${categories[$i]}
DESKTOP
    record "$entry"
done

# The page view's helper program, where the programs look for it beside their folder.
if [ -x "$build/lib/zevrin/zevrin-page-view" ]; then
    put "$build/lib/zevrin/zevrin-page-view" "$(dirname "$bin")/lib/zevrin/zevrin-page-view"
fi

for name in "Zevrin Fendral FX" "Zevrin Fendral Player"; do
    put_tree "$build/plugins/vst3/$name.vst3" "$vst3/$name.vst3"
    put_tree "$build/plugins/lv2/$name.lv2" "$lv2/$name.lv2"
done

mv "$manifest.new" "$manifest"
command -v update-desktop-database >/dev/null && update-desktop-database "$share/applications" 2>/dev/null || true
echo "Installed the programs in $bin, the VST3 plug-ins in $vst3 and the LV2 plug-ins in $lv2."
case ":$PATH:" in *":$bin:"*) ;; *) echo "($bin is not on your PATH; the desktop entries work without it.)" ;; esac
