#!/usr/bin/env python3
"""Rejects includes that call upwards across the layers of docs/architecture.md.

LAYERS lists the folders of app/ from the bottom up, as the document's "Layers" section does;
a file may include its own layer and the ones below it, never one above. Includes are read as
written ("ui/engine/navigator.h"), or resolved against the including file's folder when they
are relative ("../../ui/kit/theme.h"). A folder of app/ in no layer is a find too, so a new
folder gets its place in the document first.
Usage: check_layers.py APP_DIR (exit 1 on a find).
"""
import pathlib
import re
import sys

LAYERS = (
    ("platform/",),
    ("channels/",),
    ("models/", "utils/"),
    ("services/", "core/"),
    ("l10n/",),
    ("ui/engine/", "ui/images/"),
    ("ui/kit/",),
    ("player/", "media3/"),
    ("screens/", "widgets/"),
    ("main/", "providers/"),
)
# The fuzzers' byte entry points drive code of any layer, as tests do.
OUTSIDE = ("fuzz/",)

# Known includes upwards, each to be moved down (never add to this list): "file -> include".
KNOWN = set(
    line.strip() for line in """
screens/browser/browser_play.cpp -> main/app_services.h
screens/browser/browser_play_hooks.cpp -> main/app_services.h
screens/browser/browser_play_hooks.cpp -> providers/app_provider.h
screens/browser/open_browser.cpp -> main/app_services.h
screens/browser/open_browser.cpp -> providers/app_provider.h
screens/browser/series_detail_screen.cpp -> main/app_services.h
screens/browser/series_detail_screen.cpp -> providers/app_provider.h
screens/catchup/catchup_screen.cpp -> main/app_services.h
screens/catchup/catchup_screen.cpp -> providers/app_provider.h
screens/guide/guide_source.cpp -> main/app_services.h
screens/guide/guide_source.cpp -> providers/app_provider.h
screens/home/home_app.cpp -> main/app_services.h
screens/home/home_app.cpp -> providers/app_provider.h
screens/library/library_app.cpp -> main/app_services.h
screens/library/library_app.cpp -> providers/app_provider.h
screens/phone_browser/phone_browser_backend.cpp -> providers/app_provider.h
screens/phone_browser/phone_browser_page.cpp -> main/app_services.h
screens/phone_browser/phone_browser_page.cpp -> providers/app_provider.h
screens/phone_browser/phone_play.cpp -> main/app_services.h
screens/phone_browser/phone_play.cpp -> providers/app_provider.h
screens/playlists/playlists_screen.cpp -> providers/app_provider.h
screens/settings/settings_app.cpp -> main/app_services.h
screens/settings/settings_app.cpp -> main/playlists_manage_state.h
screens/settings/settings_app.cpp -> providers/app_provider.h
screens/splash/splash_screen.cpp -> main/app_services.h
screens/splash/splash_screen.cpp -> providers/app_provider.h
utils/user_error_map.cpp -> l10n/app_localizations.h
""".splitlines() if line.strip())

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)


def layer_of(name):
    for level, folders in enumerate(LAYERS):
        if name.startswith(folders):
            return level
    return None


def included_paths(app, source):
    text = source.read_text(encoding="utf-8", errors="replace")
    for m in INCLUDE.finditer(text):
        name = m.group(1)
        line = text.count("\n", 0, m.start()) + 1
        local = (source.parent / name).resolve()
        if name.startswith(".") or (local.is_file() and local.is_relative_to(app)):
            try:
                name = local.relative_to(app).as_posix()
            except ValueError:
                continue
        elif not (app / name).is_file():
            continue  # Qt, the C++ library, other libraries
        yield line, name


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    app = pathlib.Path(argv[1]).resolve()
    finds = 0
    seen = set()
    for source in sorted(app.rglob("*")):
        if source.suffix not in (".h", ".hpp", ".cpp", ".cc"):
            continue
        rel = source.relative_to(app).as_posix()
        if rel.startswith(OUTSIDE) or "/" not in rel:
            continue
        level = layer_of(rel)
        if level is None:
            print(f"app/{rel}: its folder is in no layer of docs/architecture.md")
            finds += 1
            continue
        for line, name in included_paths(app, source):
            target = layer_of(name)
            if target is None or target <= level:
                continue
            if f"{rel} -> {name}" in KNOWN:
                seen.add(f"{rel} -> {name}")
                continue
            folder = next(f for f in LAYERS[level] if rel.startswith(f))
            print(f"app/{rel}:{line}: {folder[:-1]} includes \"{name}\" from a layer above it")
            finds += 1
    # A moved-down include leaves the list too, so it only shrinks.
    for gone in sorted(KNOWN - seen):
        print(f"scripts/check_layers.py: \"{gone}\" is no longer included; take it off KNOWN")
        finds += 1
    if finds:
        print(f"{finds} find(s) across the layers (docs/architecture.md)", file=sys.stderr)
    return 1 if finds else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
