#!/usr/bin/env python3
"""Starts of the real player where its storage or its graphics fail, each under a real X server
against the demo provider: the whole home on a full disk, a read-only configuration folder,
the whole home read-only, and no OpenGL (a missing driver). Each must show its window with home
on it (the journey trace), end with status 0 on a window-manager close, leave no crash report
and print nothing fatal (the journey test's list). A start that can write no lock says so in
its log; without OpenGL the player logs the software renderer and still plays a live channel.

A full home whose space is freed during the run keeps what the run changed: a favourite
added after the space came back is in the store after the exit, and the next start shows it.
On a full ext4 disk a folder takes a block, so a first start there cannot even make its
configuration folder: once space is freed, the channel watched and the favourite added are in
the store after the exit, and the next start shows them.

A start where the person changes nothing says nothing is "Not saved" (what the player keeps for
itself is never told); a kept home where a channel is played says so only of the history.

Each storage case runs on a fresh home and on a kept one. A fresh home must say once that the
storage is full (or cannot be written) and changes will not be kept. A kept home is made by a
first, normal run on the same volume that adds a live favourite and plays a channel (its
history) before the volume is filled or made read-only; the next start must say the same,
show the kept favourite in the library and play a live channel.

The disks are real: a size-limited tmpfs filled to its end, or remounted read-only (a chmod
does not stop root), and an ext4 image on a loop device, made with no blocks kept back for root.
Where mounting is not permitted those cases are skipped with a message.

  starts.py --build build-test [--out DIR] [--only NAME,...]
"""
import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exits as ex  # noqa: E402
import journey as jr  # noqa: E402

APP_DIR = os.path.join('Ombrix', 'Ombrix Player')
NO_LOCK = r'^\[Host\] no lock in .*; the player opens all the same$'
# A full disk still takes an empty lock file, and its lock, but not the lines naming the holder.
LOCK_UNWRITTEN = r'^\[Host\] the lock in .*: the lock file cannot be written \(\d+ bytes free\)$'
SOFTWARE = r'^\[UI\] .*: the window draws with the software renderer'
# Lines the log must not have start with "!".
NOTHING_UNSAVED = r'!^\[Journey\] snack Not saved:'
ONLY_HISTORY_UNSAVED = r'!^\[Journey\] snack Not saved: (?!watch history\.)'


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
        with open(os.path.join(self.path, 'filler'), 'wb', buffering=0) as f:
            for size in (65536, 4096, 1):  # to the last block
                try:
                    while True:
                        f.write(b'x' * size)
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


class Ext4Volume(Volume):
    """An ext4 image beside `path`, mounted on it through a loop device: a folder costs a block."""

    def __init__(self, path, size):
        os.makedirs(path, mode=0o700, exist_ok=True)
        image = path.rstrip('/') + '.ext4'
        with open(image, 'wb') as f:
            f.truncate(size)
        r = subprocess.run(['mkfs.ext4', '-q', '-F', '-m', '0', image], capture_output=True, text=True)
        if r.returncode != 0:
            raise Skipped(f'an ext4 image cannot be made here ({r.stderr.strip() or r.returncode})')
        r = subprocess.run(['mount', '-o', 'loop', image, path], capture_output=True, text=True)
        if r.returncode != 0:
            raise Skipped(f'an ext4 image cannot be mounted here ({r.stderr.strip() or r.returncode})')
        os.chmod(path, 0o700)
        self.path = path


FULL_NOTICE = r'^\[Journey\] snack The device’s storage is full, so changes you make now will not be kept\.'
READ_ONLY_NOTICE = r'^\[Journey\] snack The player’s storage cannot be written, so changes you make now will not be kept\.'


def full_home(home, volumes, keep=None):
    """The whole home (config, data, cache) on a disk with no byte left."""
    volumes.append(Volume(home, '64m'))
    jr.player_env(home, '', 0, '')  # makes its folders
    if keep:
        keep(home)
    volumes[-1].fill()


def full_ext4_home(home, volumes, keep=None):
    """The whole home on a full ext4 disk, with no folder of the player's made yet."""
    volumes.append(Ext4Volume(home, 64 * 1024 * 1024))
    jr.player_env(home, '', 0, '')  # the XDG folders, not the player's own
    volumes[-1].fill()
    if os.path.exists(os.path.join(home, '.xdg-config', APP_DIR)):
        raise jr.StepFailed('the configuration folder is there before the start')


def read_only_config(home, volumes, keep=None):
    """The configuration folder there, but on a read-only volume."""
    config = os.path.join(home, '.xdg-config')
    volumes.append(Volume(config, '16m'))
    if keep:
        keep(home)
    else:
        os.makedirs(os.path.join(config, APP_DIR), mode=0o700)
    volumes[-1].read_only()


def read_only_home(home, volumes, keep=None):
    """The whole home with its folders on a read-only volume."""
    volumes.append(Volume(home, '64m'))
    jr.player_env(home, '', 0, '')
    if keep:
        keep(home)
    volumes[-1].read_only()


def play_live(j):
    """Live TV -> the first channel plays."""
    jr.browser(j, 0, 'live')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    j.screenshot('live-plays')


def keep_favourite_and_history(j):
    """The first run: a live channel played (its history), then made a favourite from the
    preview panel; the films opened (prepared)."""
    play_live(j)
    time.sleep(2)  # watched a moment: history is written as it plays
    j.leave_player('BrowserScreen')
    ex.favourite(j)
    j.screenshot('favourite-added')
    # The films are prepared and kept too.
    j.back_home()
    jr.browser(j, 1, 'movies')
    j.back_home()


def freed_then_favourite(j):
    """Told that changes will not be kept, the person frees space and adds a live favourite;
    after the exit it is in the store, and the next start shows it in the library."""
    j.player.wait_line(FULL_NOTICE, 0, 60, 'the notice that changes will not be kept')
    os.remove(os.path.join(j.home, 'filler'))
    ex.add_live_favourite(j)

    def after_exit(home):
        if not ex.stored_favourites(home):
            raise jr.StepFailed('the favourite added after space was freed is not in the store')
        return library_has_a_card

    return after_exit


def stored_history(home):
    """The recently watched live channels the preferences database holds, after the exit."""
    for dirpath, _, files in os.walk(home):
        if 'preferences.db' in files:
            con = sqlite3.connect(os.path.join(dirpath, 'preferences.db'))
            try:
                rows = con.execute("SELECT value FROM prefs WHERE key LIKE 'recently_watched_live%'").fetchall()
            finally:
                con.close()
            return [r[0] for r in rows if r[0] and r[0] != '[]']
    return []


def freed_then_watched_and_favourite(j):
    """A first start on a full ext4 disk: told that changes will not be kept, the person frees
    space, watches a live channel and adds it as a favourite; after the exit both are in the
    store, and the next start shows the favourite in the library."""
    j.player.wait_line(FULL_NOTICE, 0, 60, 'the notice that changes will not be kept')
    os.remove(os.path.join(j.home, 'filler'))
    play_live(j)
    time.sleep(2)  # watched a moment: history is written as it plays
    j.leave_player('BrowserScreen')
    ex.favourite(j)
    time.sleep(1)
    j.screenshot('favourite-added')

    def after_exit(home):
        if not os.path.isdir(os.path.join(home, '.xdg-config', APP_DIR)):
            raise jr.StepFailed('the configuration folder was never made')
        if not ex.stored_favourites(home):
            raise jr.StepFailed('the favourite added after space was freed is not in the store')
        if not stored_history(home):
            raise jr.StepFailed('the channel watched after space was freed is not in the store')
        return library_has_a_card

    return after_exit


def library_has_a_card(j):
    """The library opens on its first card (it does only when it holds one)."""
    j.home_to(3)
    j.open('Return', 'library', r'node=library-root .*focusIndex=0\b')
    j.screenshot('library-kept')
    j.press(['Escape'], 'home')


def told(notice):
    def check(j):
        """A fresh home says once that changes will not be kept."""
        j.player.wait_line(notice, 0, 60, 'the notice that changes will not be kept')
        j.screenshot('told')
    return check


def kept_home_shows(notice):
    def check(j):
        """The kept favourite in the library, the kept films, a live channel plays, and the
        notice was said once."""
        j.home_to(3)
        # The library opens on its first card only when it holds one.
        j.open('Return', 'library', r'node=library-root .*focusIndex=0\b')
        j.screenshot('library-kept')
        j.press(['Escape'], 'home')
        # The kept films show (their list is read, not prepared again).
        jr.browser(j, 1, 'movies')
        j.screenshot('movies-kept')
        j.back_home()
        play_live(j)
        j.player.wait_line(notice, 0, 60, 'the notice that changes will not be kept')
        told = [l for l in j.player.lines if re.search(notice, l)]
        if len(told) != 1:
            raise jr.StepFailed(f'the notice was said {len(told)} times')
    return check


# name, what the home is made of, whether a first run keeps data there, environment, what is
# done on home (it may return a check of the home after the exit, which may in turn return
# what a next start on the same home must show), lines the log must have
CASES = [
    ('full-home', full_home, False, {}, told(FULL_NOTICE), [LOCK_UNWRITTEN, NOTHING_UNSAVED]),
    ('read-only-config', read_only_config, False, {}, told(READ_ONLY_NOTICE), [NO_LOCK, NOTHING_UNSAVED]),
    ('read-only-home', read_only_home, False, {}, told(READ_ONLY_NOTICE), [NO_LOCK, NOTHING_UNSAVED]),
    ('kept-full-home', full_home, True, {}, kept_home_shows(FULL_NOTICE), [LOCK_UNWRITTEN, ONLY_HISTORY_UNSAVED]),
    ('full-home-freed', full_home, False, {}, freed_then_favourite, [LOCK_UNWRITTEN]),
    ('kept-read-only-config', read_only_config, True, {}, kept_home_shows(READ_ONLY_NOTICE),
     [NO_LOCK, ONLY_HISTORY_UNSAVED]),
    ('kept-read-only-home', read_only_home, True, {}, kept_home_shows(READ_ONLY_NOTICE), [NO_LOCK, ONLY_HISTORY_UNSAVED]),
    # Mesa finds no driver: the X server offers GLX, but no OpenGL context can be made.
    ('no-opengl', None, False, {'LIBGL_DRIVERS_PATH': '/nonexistent'}, play_live, [SOFTWARE]),
    # Last: it joins the part that had two cases.
    ('full-ext4-home-freed', full_ext4_home, False, {}, freed_then_watched_and_favourite, [NOTHING_UNSAVED]),
]


def start_player(build, root, home, display, port, extra_env, case_out, log_name):
    """The player on home, its window focused and home on it; returns the journey."""
    program = os.path.join(build, 'bin', 'ombrix_player')
    # The program decides the preload: the sanitizer runtime goes only into a sanitized player.
    env = jr.player_env(home, display, port, root, program)
    env.update(extra_env)
    player = jr.Player([program], env, os.path.join(case_out, log_name))
    window = jr.find_window(display, player)
    jr.xdo(display, 'windowfocus', '--sync', window)
    j = jr.Journey(player, display, window, case_out, rtl=False)
    j.home = home
    # The first frame with home on it; its section tiles open once the account is known.
    j.expect('home', r' tilesReady=true', timeout=180)
    return j


def close_player(j):
    """A window-manager close; returns the exit status or an error text."""
    ex.wm_close(j.display, j.window)
    try:
        rc = j.player.proc.wait(120)
    except subprocess.TimeoutExpired:
        return None, 'the player did not end within 120 s of the close'
    j.player.reader.join(10)
    return rc, None


def run_case(name, build, root, out, make_home, kept, extra_env, on_home, logged):
    """One start; returns an error text or None (raises Skipped)."""
    work = tempfile.mkdtemp(prefix='starts.', dir=build)
    case_out = os.path.join(out, name)
    os.makedirs(case_out, exist_ok=True)
    xvfb = provider = player = None
    volumes = []
    try:
        home = os.path.join(work, 'home')
        xvfb, display = jr.start_xvfb('', case_out)
        media = os.path.join(build, 'journey', 'media')
        jr.make_media(root, media)
        # One provider for both runs: the kept catalogue names its address.
        provider, port = jr.start_provider(os.path.join(build, 'bin', 'demo_provider'), case_out, media)

        def keep(home):
            """A first, normal run on the volume that leaves favourites and history."""
            nonlocal player
            first = start_player(build, root, home, display, port, {}, case_out, 'first-run.log')
            player = first.player
            keep_favourite_and_history(first)
            rc, error = close_player(first)
            player = None
            if error or rc != 0:
                raise jr.StepFailed(f'the first run: {error or f"exit status {rc}"}')
            if not ex.stored_favourites(home):
                raise jr.StepFailed('the first run stored no favourite')

        if make_home:
            make_home(home, volumes, keep if kept else None)
        j = start_player(build, root, home, display, port, extra_env, case_out, 'player.log')
        player = j.player
        j.screenshot('home')
        after_exit = on_home(j) if on_home else None
        rc, error = close_player(j)
        if error:
            return error
        errors = []
        if rc != 0:
            errors.append(f'exit status {rc}')
        for pattern in logged:
            if pattern.startswith('!'):
                found = [line for line in player.lines if re.search(pattern[1:], line)]
                if found:
                    errors.append(f'the log has /{pattern[1:]}/: ' + ' | '.join(found[:3]))
            elif not any(re.search(pattern, line) for line in player.lines):
                errors.append(f'the log has no line /{pattern}/')
        fatal = player.fatal_lines()
        if fatal:
            errors.append('printed: ' + ' | '.join(fatal[:5]))
        reports = jr.crash_reports(home)
        if reports:
            errors.append('crash reports left: ' + ', '.join(os.path.relpath(p, home) for p in reports))
        if errors or not after_exit:
            return '; '.join(errors) or None
        next_start = after_exit(home)
        if next_start:
            player = None
            j = start_player(build, root, home, display, port, extra_env, case_out, 'next-start.log')
            player = j.player
            next_start(j)
            rc, error = close_player(j)
            if error or rc != 0:
                return f'the next start: {error or f"exit status {rc}"}'
            fatal = player.fatal_lines()
            if fatal:
                return 'the next start printed: ' + ' | '.join(fatal[:5])
        return None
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
    ap.add_argument('--part', help='K/N: only the K-th of N slices of the cases (CTest runs the slices side by side)')
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    k, n = (int(x) for x in args.part.split('/')) if args.part else (1, 1)
    out = os.path.abspath(args.out or os.path.join(build, 'journey', 'starts' + (f'-{k}of{n}' if n > 1 else '')))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cases = [c for i, c in enumerate(CASES) if i % n == k - 1 and (not args.only or c[0] in args.only.split(','))]
    failed = 0
    for name, make_home, kept, extra_env, on_home, logged in cases:
        try:
            error = run_case(name, build, root, out, make_home, kept, extra_env, on_home, logged)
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
