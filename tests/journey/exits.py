#!/usr/bin/env python3
"""The ways a person ends the real player, each under a real X server with Qt's default render
loop: the test hook's timer, a window-manager close, a close one second after adding a
favourite (which must be stored when the program is gone), a close while a live channel or a
film plays, one while the films' posters are still coming in, and the end of the session (a
logout or a shutdown sends SIGTERM, a closed terminal SIGHUP) while a film plays. Each must end
with status 0, leave no crash report and print nothing fatal (the journey test's list, which
holds the sanitizer's leak report). A film watched about 15 s and then closed, by its window or
by the session's end, is kept where it stopped, not where its last periodic save left it. After a window-manager close nothing is waited out (no start-up
step left running, no engine disposal overrunning its bound) and the program's main returns
within 1 s ("[Journey] main returns"; the sanitizer's leak check that runs after it is not
counted). A sanitized build only reports that time: Mesa's software GL under AddressSanitizer
takes seconds to free a window that showed video.

  exits.py --build build-test [--out DIR] [--only NAME,...]
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as jr  # noqa: E402


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def wm_close(display, window):
    """Asks the window to close the way a window manager does (WM_DELETE_WINDOW)."""
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise jr.StepFailed(f'cannot open display {display}')
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        if not x.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event)):
            raise jr.StepFailed('the close request could not be sent')
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)


def stored_favourites(home):
    """The favourites the preferences database holds, read after the program ended."""
    for dirpath, _, files in os.walk(home):
        if 'preferences.db' in files:
            con = sqlite3.connect(os.path.join(dirpath, 'preferences.db'))
            try:
                row = con.execute("SELECT value FROM prefs WHERE key = 'favorites'").fetchone()
            finally:
                con.close()
            return row[0] if row and row[0] else ''
    return ''


def add_live_favourite(j):
    """Live TV -> the first channel -> the preview panel's favourite action."""
    # The wait ends on the section's list (a loading or still empty one takes no OK), so one OK
    # opens the first category.
    jr.browser(j, 0, 'live')
    favourite(j)
    time.sleep(1)  # a person closes the window a second later
    j.screenshot('favourite-added')


def favourite(j):
    """From the focused channel: Right onto the preview's Watch now, Right onto its favourite
    action, OK adds the channel (the action then removes it)."""
    j.press(['Right'], 'BrowserScreen', r'section=live zone=preview .*previewFocus=watch( |$)')
    j.press(['Right'], 'BrowserScreen', r' previewFocus=add-favourite( |$)')
    j.press(['Return'], 'BrowserScreen', r' previewFocus=remove-favourite( |$)')


def play_live(j):
    """Live TV -> the first channel plays."""
    jr.browser(j, 0, 'live')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    time.sleep(2)
    j.screenshot('live-plays')


def play_film(j):
    """Movies -> the first film plays."""
    jr.browser(j, 1, 'movies')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    time.sleep(2)
    j.screenshot('film-plays')


# Where the player says it closed a film, and where the film first showed a picture.
CLOSED_AT = re.compile(r'^\[PLAYER\] closed (\S+) at ([0-9.]+) s$')
# Longer than the player's periodic saves (5 s apart), so a close that never ran shows.
WATCHED_S = 15.0


def watch_film(j):
    """Movies -> the first film plays for about 15 s (the films of this case are longer)."""
    jr.browser(j, 1, 'movies')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    j.player.wait_line(jr.PLAYING_FROM.pattern, since, 10, 'the first picture of the film')
    with j.player.cond:
        shown = next(t for t, l in zip(j.player.stamps[since:], j.player.lines[since:]) if jr.PLAYING_FROM.match(l))
    time.sleep(max(0.0, WATCHED_S - (time.monotonic() - shown)))
    j.screenshot('film-watched')


def stored_positions(home):
    """The resume positions (ms) the preferences database holds, read after the program ended."""
    for dirpath, _, files in os.walk(home):
        if 'preferences.db' in files:
            con = sqlite3.connect(os.path.join(dirpath, 'preferences.db'))
            try:
                rows = con.execute("SELECT key, value FROM prefs WHERE key LIKE 'vod_position_%'").fetchall()
            finally:
                con.close()
            return {k[len('vod_position_'):]: int(v) for k, v in rows if str(v).lstrip('-').isdigit()}
    return {}


def kept_where_it_stopped(player, home):
    """The film's stored position is where the close found it (within 1 s), about 15 s in."""
    closed = [CLOSED_AT.match(l) for l in player.lines if CLOSED_AT.match(l)]
    if not closed:
        return 'the player never said where it closed the film (its close did not run)'
    film, at = closed[-1].group(1), float(closed[-1].group(2))
    kept = stored_positions(home).get(film)
    if kept is None:
        return f'no position was kept for film {film} (closed at {at:.1f} s)'
    print(f'exits: film {film} closed at {at:.1f} s, kept at {kept / 1000:.1f} s', flush=True)
    if abs(kept / 1000 - at) > 1.0:
        return f'film {film} closed at {at:.1f} s was kept at {kept / 1000:.1f} s'
    if at < WATCHED_S - 3:
        return f'film {film} closed at {at:.1f} s after about {WATCHED_S:.0f} s of watching'
    return None


def open_movies(j):
    """Movies -> the grid, its posters on their way (the provider holds each a while)."""
    jr.browser(j, 1, 'movies')


def favourite_then_second_start(j):
    """A favourite added, then the player started again on the same data: the second start
    ends at once with 0 and the running one is told to come forward; the favourite stays."""
    add_live_favourite(j)
    mark = j.player.mark()
    started = time.monotonic()
    second = subprocess.run(j.argv, env=j.env, capture_output=True, text=True, timeout=60)
    took = time.monotonic() - started
    if second.returncode != 0:
        raise jr.StepFailed(f'the second start ended with {second.returncode}: {second.stderr[-2000:]}')
    if 'already open' not in second.stderr:
        raise jr.StepFailed(f'the second start did not say the player is open: {second.stderr[-2000:]}')
    if took > SECOND_START_LIMIT_S:
        raise jr.StepFailed(f'the second start took {took:.1f} s (limit {SECOND_START_LIMIT_S:.0f} s)')
    j.player.wait_line(r'the window comes forward', mark, 10, 'the running player to be asked forward')
    j.player.note(f'second start ended with 0 after {took:.1f} s')


# A second start on the same data only asks the first one to come forward (sanitized start
# included).
SECOND_START_LIMIT_S = 20.0

# The provider holds each poster this long, so that replies come in while the program ends.
POSTERS_HELD = ('--poster-delay-ms', '300')

# From the close request to the end of the program's main, on any screen.
CLOSE_LIMIT_S = 1.0
MAIN_RETURNS = re.compile(r'^\[Journey\] main returns ')
WAITED_OUT = re.compile(r'start-up task\(s\) still running at exit|gate wedged')


# How each close kind ends the player: a window-manager close, or the session's end.
SIGNALS = {'SIGTERM': signal.SIGTERM, 'SIGHUP': signal.SIGHUP}


def make_long_media(root, media):
    """Films of 30 s: watched 15 s, they are still playing at the close."""
    subprocess.run(['bash', os.path.join(root, 'scripts', 'make_test_media.sh'), media], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, OMBRIX_TEST_MEDIA_SECONDS='30'))


def run_case(name, build, root, out, close, prepare=None, display='', provider_args=()):
    """One start with a fresh home; returns an error text or None."""
    work = tempfile.mkdtemp(prefix='exits.', dir=build)
    case_out = os.path.join(out, name)
    os.makedirs(case_out, exist_ok=True)
    xvfb = provider = player = None
    try:
        xvfb, display = jr.start_xvfb(display, case_out)
        if prepare is watch_film:
            media = os.path.join(build, 'journey', 'media-30s')
            make_long_media(root, media)
        else:
            media = os.path.join(build, 'journey', 'media')
            subprocess.run(['bash', os.path.join(root, 'scripts', 'make_test_media.sh'), media], check=True,
                           stdout=subprocess.DEVNULL)
        provider, port = jr.start_provider(os.path.join(build, 'bin', 'demo_provider'), case_out, media,
                                           extra=provider_args)
        home = os.path.join(work, 'home')
        argv = [os.path.join(build, 'bin', 'ombrix_player')]
        if close == 'timer':
            argv += ['--quit-after-ms', '8000']
        player = jr.Player(argv, jr.player_env(home, display, port, root, argv[0]), os.path.join(case_out, 'player.log'))
        window = jr.find_window(display, player)
        j = jr.Journey(player, display, window, case_out, rtl=False)
        j.argv, j.env = argv, jr.player_env(home, display, port, root, argv[0])
        if close != 'timer':
            jr.xdo(display, 'windowfocus', '--sync', window)
            # Home's section tiles open their sections once the account is known.
            j.expect('home', r' tilesReady=true', timeout=180)
            j.screenshot('home')  # home drawn, as a person sees it
            if prepare:
                prepare(j)
            closed_at = time.monotonic()
            if close in SIGNALS:
                os.kill(player.proc.pid, SIGNALS[close])
            else:
                wm_close(display, window)
        try:
            rc = player.proc.wait(120)
        except subprocess.TimeoutExpired:
            return 'the player did not end within 120 s'
        player.reader.join(10)
        errors = []
        if close != 'timer':
            returned = [t for t, l in zip(player.stamps, player.lines) if MAIN_RETURNS.search(l)]
            waited = [l for l in player.lines if WAITED_OUT.search(l)]
            if waited:
                errors.append('the close waited: ' + ' | '.join(waited[:3]))
            if not returned:
                errors.append('main did not return')
            else:
                took = returned[0] - closed_at
                print(f'exits: {name}: main returned {took:.2f} s after the close', flush=True)
                if took > CLOSE_LIMIT_S and not jr.sanitized(argv[0]):
                    errors.append(f'main returned {took:.2f} s after the close (limit {CLOSE_LIMIT_S:.0f} s)')
        if rc != 0:
            errors.append(f'exit status {rc}')
        fatal = player.fatal_lines()
        if fatal:
            errors.append('printed: ' + ' | '.join(fatal[:5]))
        reports = jr.crash_reports(home)
        if reports:
            errors.append('crash reports left: ' + ', '.join(os.path.relpath(p, home) for p in reports))
        if prepare in (add_live_favourite, favourite_then_second_start) and not stored_favourites(home):
            errors.append('the favourite added before the close was not stored')
        if prepare is watch_film:
            error = kept_where_it_stopped(player, home)
            if error:
                errors.append(error)
        if close in SIGNALS and not any(f'{close}: the session ends' in l for l in player.lines):
            errors.append(f'the player did not say that {close} closes it')
        return '; '.join(errors) or None
    except jr.StepFailed as e:
        return str(e)
    finally:
        jr.stop_all(player, provider, xvfb, work)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default='build-test')
    ap.add_argument('--out')
    ap.add_argument('--display', default=os.environ.get('OMBRIX_JOURNEY_DISPLAY', ''),
                    help='first display number to use (:N, one more per case); free ones by default')
    ap.add_argument('--only', help='comma-separated case names')
    ap.add_argument('--part', help='K/N: only the K-th of N slices of the cases (CTest runs the slices side by side)')
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    k, n = (int(x) for x in args.part.split('/')) if args.part else (1, 1)
    out = os.path.abspath(args.out or os.path.join(build, 'journey', 'exits' + (f'-{k}of{n}' if n > 1 else '')))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cases = [
        ('quit-after-ms', 'timer', None),
        ('window-close', 'wm', None),
        ('favourite-then-close', 'wm', add_live_favourite),
        ('second-start-same-data', 'wm', favourite_then_second_start),
        ('close-while-live-plays', 'wm', play_live),
        ('close-while-film-plays', 'wm', play_film),
        # Closed as the posters come in: each fetch still waiting ends before the program does.
        ('close-while-posters-load', 'wm', open_movies, POSTERS_HELD),
        # A film watched 15 s, then the window closes, or the session ends (a logout, a
        # shutdown, a closed terminal): the same close, where it stopped.
        ('close-after-watching-a-film', 'wm', watch_film),
        ('sigterm-after-watching-a-film', 'SIGTERM', watch_film),
        ('sighup-after-watching-a-film', 'SIGHUP', watch_film),
    ]
    cases = [c for i, c in enumerate(cases) if i % n == k - 1]
    if args.only:
        cases = [c for c in cases if c[0] in args.only.split(',')]
    failed = 0
    for i, (name, close, prepare, *provider_args) in enumerate(cases):
        display = f':{int(args.display.lstrip(":")) + i}' if args.display else ''
        error = run_case(name, build, root, out, close, prepare, display, *provider_args)
        print(f'exits: {name}: ' + (f'FAILED: {error}' if error else 'passed'), flush=True)
        failed += error is not None
    if failed:
        print(f'exits: {failed} failed (logs and screenshots in {out})', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
