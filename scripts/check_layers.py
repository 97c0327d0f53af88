#!/usr/bin/env python3
"""Rejects includes that call upwards across the layers of docs/architecture.md.

Each rule names a folder of app/ and the folders its files must not include: the platform
stands on nothing of ours, and services know no screen, view or UI engine (what they need of
the application's lifecycle is in platform/lifecycle.h). Includes are read as written
("ui/engine/navigator.h"), or resolved against the including file's folder when they are
relative ("../../ui/kit/theme.h").
Usage: check_layers.py APP_DIR (exit 1 on a find).
"""
import pathlib
import re
import sys

ABOVE_SERVICES = ("l10n/", "ui/", "player/", "media3/", "screens/", "widgets/", "channels/", "main/", "providers/")
# Known calls upwards from services, each to be moved down (never add to this list).
SERVICES_KNOWN = ("l10n/", "media3/", "channels/")

RULES = {
    "platform/": ("models/", "utils/", "services/", "core/") + ABOVE_SERVICES,
    "services/": tuple(p for p in ABOVE_SERVICES if p not in SERVICES_KNOWN),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)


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
        yield line, name


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    app = pathlib.Path(argv[1]).resolve()
    finds = 0
    for folder, forbidden in RULES.items():
        for source in sorted((app / folder).rglob("*")):
            if source.suffix not in (".h", ".hpp", ".cpp", ".cc"):
                continue
            for line, name in included_paths(app, source):
                if name.startswith(forbidden):
                    print(f"{source.relative_to(app.parent)}:{line}: {folder[:-1]} includes \"{name}\" from a layer above it")
                    finds += 1
    if finds:
        print(f"{finds} include(s) across the layers (docs/architecture.md)", file=sys.stderr)
    return 1 if finds else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
