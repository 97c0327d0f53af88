#!/usr/bin/env python3
"""Starts of the real player where its storage or its graphics fail, each under a real X server
against the demo provider with a fresh home: the whole home on a full disk, a read-only
configuration folder, the whole home read-only, and no OpenGL (a missing driver). Each must
show its window with home on it (the journey trace), end with status 0 on a window-manager
close, leave no crash report and print nothing fatal (the journey test's list). A start that
can write no lock says so in its log; without OpenGL the player logs the software renderer and
still plays a live channel.

The disks are real: a size-limited tmpfs filled to its end, or remounted read-only (a chmod
does not stop root). Where mounting is not permitted those cases are skipped with a message.

  starts.py --build build-test [--out DIR] [--only NAME,...]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exits as ex  # noqa: E402
import journey as jr  # noqa: E402

APP_DIR = os.path.join('Ombrix', 'Ombrix Player')
NO_LOCK = r'^\[Host\] no lock in .*; the player opens all the same$'
SOFTWARE = r'^\[UI\] .*: the window draws with the software renderer'


class Skipped(Exception):
    pass


class Volume:
    """A tmpfs of its own at `path` (made here), unmounted by close()."""

    def __init__(self, path, size):
        os.makedirs(path, mode=0o700, exist_ok=True)
        r = subprocess.run(['mount', '-t', 'tmpfs', '-o', f'size={size},mode=0700', 'tmpfs', path],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Skipped(f'a tmpfs cannot be mounted here ({r.stderr.strip() or r.returncode})')
        self.path = path

    def fill(self):
        """Writes one file until the disk takes no more."""
        block = b'x' * 65536
        with open(os.path.join(self.path, 'filler'), 'wb', buffering=0) as f:
            try:
                while True:
                    f.write(block)
            except OSError:
                pass
        free = os.statvfs(self.path)
        if free.f_bavail * free.f_frsize >= 4096:
            raise jr.StepFailed(f'the disk at {self.path} still has {free.f_bavail * free.f_frsize} bytes free')

    def read_only(self):
        r = subprocess.run(['mount', '-o', 'remount,ro', self.path], capture_output=True, text=True)
        if r.returncode != 0:
            raise Skipped(f'a tmpfs cannot be made read-only here ({r.stderr.strip() or r.returncode})')

    def close(self):
        subprocess.run(['umount', '-l', self.path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def full_home(home, volumes):
    """The whole home (config, data, cache) on a disk with no byte left."""
    volumes.append(Volume(home, '4m'))
    jr.player_env(home, '', 0, '')  # makes its folders
    volumes[-1].fill()


def read_only_config(home, volumes):
    """The configuration folder there, but on a read-only volume."""
    config = os.path.join(home, '.xdg-config')
    volumes.append(Volume(config, '1m'))
    os.makedirs(os.path.join(config, APP_DIR), mode=0o700)
    volumes[-1].read_only()


def read_only_home(home, volumes):
    """The whole home with its (empty) folders on a read-only volume."""
    volumes.append(Volume(home, '1m'))
    jr.player_env(home, '', 0, '')
    volumes[-1].read_only()


def play_live(j):
    """Live TV -> the first channel plays."""
    jr.browser(j, 0, 'live')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    j.screenshot('live-plays')


# name, what the home is made of, environment, what is done on home, lines the log must have
CASES = [
    ('full-home', full_home, {}, None, [NO_LOCK]),
    ('read-only-config', read_only_config, {}, None, [NO_LOCK]),
    ('read-only-home', read_only_home, {}, None, [NO_LOCK]),
    # Mesa finds no driver: the X server offers GLX, but no OpenGL context can be made.
    ('no-opengl', None, {'LIBGL_DRIVERS_PATH': '/nonexistent'}, play_live, [SOFTWARE]),
]


def run_case(name, build, root, out, make_home, extra_env, on_home, logged):
    """One start; returns an error text or None (raises Skipped)."""
    work = tempfile.mkdtemp(prefix='starts.', dir=build)
    case_out = os.path.join(out, name)
    os.makedirs(case_out, exist_ok=True)
    xvfb = provider = player = None
    volumes = []
    try:
        home = os.path.join(work, 'home')
        if make_home:
            make_home(home, volumes)
        xvfb, display = jr.start_xvfb('', case_out)
        media = os.path.join(build, 'journey', 'media')
        jr.make_media(root, media)
        provider, port = jr.start_provider(os.path.join(build, 'bin', 'demo_provider'), case_out, media)
        program = os.path.join(build, 'bin', 'ombrix_player')
        # The program decides the preload: the sanitizer runtime goes only into a sanitized player.
        env = jr.player_env(home, display, port, root, program)
        env.update(extra_env)
        player = jr.Player([program], env, os.path.join(case_out, 'player.log'))
        window = jr.find_window(display, player)
        jr.xdo(display, 'windowfocus', '--sync', window)
        j = jr.Journey(player, display, window, case_out, rtl=False)
        # The first frame with home on it; its section tiles open once the account is known.
        j.expect('home', r' tilesReady=true', timeout=180)
        j.screenshot('home')
        if on_home:
            on_home(j)
        ex.wm_close(display, window)
        try:
            rc = player.proc.wait(120)
        except subprocess.TimeoutExpired:
            return 'the player did not end within 120 s of the close'
        player.reader.join(10)
        errors = []
        if rc != 0:
            errors.append(f'exit status {rc}')
        for pattern in logged:
            if not any(re.search(pattern, line) for line in player.lines):
                errors.append(f'the log has no line /{pattern}/')
        fatal = player.fatal_lines()
        if fatal:
            errors.append('printed: ' + ' | '.join(fatal[:5]))
        reports = jr.crash_reports(home)
        if reports:
            errors.append('crash reports left: ' + ', '.join(os.path.relpath(p, home) for p in reports))
        return '; '.join(errors) or None
    except jr.StepFailed as e:
        return str(e) + (f'; the player printed:{player.last_lines()}' if player else '')
    finally:
        jr.stop_all(player, provider, xvfb, work)
        for v in reversed(volumes):
            v.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default='build-test')
    ap.add_argument('--out')
    ap.add_argument('--only', help='comma-separated case names')
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, 'journey', 'starts'))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cases = [c for c in CASES if not args.only or c[0] in args.only.split(',')]
    failed = 0
    for name, make_home, extra_env, on_home, logged in cases:
        try:
            error = run_case(name, build, root, out, make_home, extra_env, on_home, logged)
        except Skipped as e:
            print(f'starts: {name}: SKIPPED: {e}', flush=True)
            continue
        print(f'starts: {name}: ' + (f'FAILED: {error}' if error else 'passed'), flush=True)
        failed += error is not None
    if failed:
        print(f'starts: {failed} failed (logs and screenshots in {out})', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
