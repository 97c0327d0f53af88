#!/usr/bin/env python3
"""Drives the real player with keys from outside, the way a person does, through a table of
journeys from home, and fails on anything a person would call broken.

The sanitized ombrix_player runs against the demo provider under a real X server (Xvfb, Qt's
default render loop on Mesa), with a fresh HOME, and prints its journey trace
(OMBRIX_JOURNEY_LOG=1: routes pushed and popped, focus changes, a UI-thread watchdog). Keys
go in through xdotool only; every step waits for its expected route and focus (or playback)
from that trace, with a time limit, and leaves a screenshot in --out.

Fails on: a step whose screen or focus does not come, a crash or non-zero exit, a crash report
left in the data directory, a QML warning (TypeError, ReferenceError, binding loop), the
watchdog's line, or a sanitizer report.

  journey.py --build build-test --lang en|ar [--out DIR] [--display :N] [--only NAME,...]
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

STEP_TIMEOUT = 30.0        # a screen or a focus change (sanitized build, software GL)
PLAY_TIMEOUT = 60.0        # the first picture of a stream
# Lines left out of a failed step's report: the host's missing audio and GPU drivers, and
# focus moves (the failure names the last one).
NOISE = re.compile(r'ALSA lib|AVHWDeviceContext|vaapi|VDPAU|pw\.conf|ao/|audio driver|audio device|'
                   r'\[Journey\] focus')
FATAL = re.compile(
    r'TypeError|ReferenceError|[Bb]inding loop|ERROR: AddressSanitizer|ERROR: LeakSanitizer|'
    r'runtime error:|SUMMARY: [A-Za-z]*Sanitizer|\[Journey\] watchdog: the UI thread has not answered|'
    r'should not happen')
FOCUS = re.compile(r'^\[Journey\] focus (.*)$')
ROUTE = re.compile(r'^\[Journey\] (push|pop) route=(\S+) depth=(\d+) top=(\S+)$')
# Between two cards a screen may publish "no focus" for a moment.
TRANSIENT = re.compile(r' (focusId|focusIndex)=-1?( |$)')
PLAYING = re.compile(r'^\[Journey\] focus .* playingNow=true')


class StepFailed(Exception):
    pass


class Player:
    """The player process, its output (kept whole) and the trace's current state."""

    def __init__(self, argv, env, log_path):
        self.log = open(log_path, 'w', encoding='utf-8')
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.lines = []
        self.stamps = []  # when each line came (time.monotonic())
        self.top = None
        self.focus = ''
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            self.log.write(line + '\n')
            self.log.flush()
            with self.cond:
                self.lines.append(line)
                self.stamps.append(time.monotonic())
                m = ROUTE.match(line)
                if m:
                    self.top = m.group(4)
                m = FOCUS.match(line)
                if m:
                    self.focus = m.group(1)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def note(self, text):
        """A line of the journey's own among the player's (the keys it pressed)."""
        with self.cond:
            self.lines.append(text)
            self.stamps.append(time.monotonic())
            self.log.write(text + '\n')
            self.log.flush()

    def mark(self):
        with self.cond:
            return len(self.lines)

    def alive(self):
        return self.proc.poll() is None

    def wait(self, what, test, timeout):
        """Waits until test() (called under the lock) is true; fails on timeout or exit."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                if test():
                    return
                if self.proc.poll() is not None and not self.reader.is_alive():
                    raise StepFailed(f'the player ended (exit {self.proc.returncode}) while waiting for {what}')
                left = deadline - time.monotonic()
                if left <= 0:
                    raise StepFailed(f'no {what} within {timeout:.0f} s (route {self.top}, focus {self.focus})')
                self.cond.wait(min(left, 0.5))

    def wait_line(self, pattern, since, timeout, what):
        rx = re.compile(pattern)
        self.wait(what, lambda: any(rx.search(l) for l in self.lines[since:]), timeout)

    def fatal_lines(self):
        with self.cond:
            return [l for l in self.lines if FATAL.search(l)]


class Journey:
    """One run of the player: keys, waits and screenshots."""

    def __init__(self, player, display, window, out, rtl):
        self.player = player
        self.display = display
        self.window = window
        self.out = out
        self.rtl = rtl
        self.shot = 0

    # -- keys --------------------------------------------------------------------------
    def key(self, *names):
        for name in names:
            if self.rtl and name in ('Left', 'Right'):
                name = 'Right' if name == 'Left' else 'Left'  # the remote's arrows mirror in Arabic
            self.player.note(f'[keys] {name}')
            xdo(self.display, 'key', '--clearmodifiers', name)

    def type(self, text):
        xdo(self.display, 'type', '--delay', '120', text)

    def screenshot(self, label):
        self.shot += 1
        path = os.path.join(self.out, f'{self.shot:02d}-{re.sub(r"[^A-Za-z0-9_-]+", "-", label)}.png')
        subprocess.run(['import', '-display', self.display, '-window', 'root', path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=False)

    # -- expectations --------------------------------------------------------------------
    def expect(self, route, focus=None, timeout=STEP_TIMEOUT):
        """Waits for `route` on top and a focus line matching the regex `focus` on it."""
        rx = re.compile(focus) if focus else None

        def ok():
            if self.player.top != route:
                return False
            if not self.player.focus.startswith(f'route={route} '):
                return False
            return rx is None or rx.search(self.player.focus) is not None
        self.player.wait(f'route {route}' + (f' with focus /{focus}/' if focus else ''), ok, timeout)

    def press(self, keys, route, focus=None, timeout=STEP_TIMEOUT):
        self.key(*keys)
        self.expect(route, focus, timeout)

    def open(self, key, route, focus=None, tries=3, each=8):
        """A key that leads to `route` with `focus`; pressed again when the screen was not taking
        keys yet (home ignores keys for a moment after it showed or came back, a list takes
        them once it loaded, the player's first Back hides its controls)."""
        for attempt in range(tries):
            self.key(key)
            try:
                self.expect(route, focus, each)
                return
            except StepFailed:
                if attempt == tries - 1:
                    raise

    def press_until(self, key, route, focus, limit=8):
        """Presses `key` until the focus matches, each press waiting for the focus to move."""
        rx = re.compile(focus)
        for _ in range(limit):
            if self.player.top == route and rx.search(self.player.focus):
                return
            before = self.player.focus
            self.key(key)
            self.player.wait(f'focus to move from {before} on {key}',
                             lambda: self.player.focus != before or (self.player.top == route and rx.search(self.player.focus)),
                             STEP_TIMEOUT)
        self.expect(route, focus, 1)

    def plays(self, since, timeout=PLAY_TIMEOUT):
        try:
            self.player.wait_line(PLAYING.pattern, since, timeout, 'picture (playingNow=true)')
        except StepFailed as e:
            raise StepFailed(f'{e}\n      threads: {thread_tops(self.player.proc.pid)}') from None


    # -- moving around -------------------------------------------------------------------
    def seek(self, route, focus, keys, limit=16):
        """Presses keys[0] until the focus matches; a key that stops moving the focus gives way
        to the next one."""
        rx = re.compile(focus)
        keys = list(keys)
        for _ in range(limit):
            if self.player.top == route and rx.search(self.player.focus):
                return
            if not keys:
                break
            before = self.player.focus
            self.key(keys[0])
            try:
                self.player.wait(f'focus to move on {keys[0]}',
                                 lambda: (self.player.focus != before and not TRANSIENT.search(self.player.focus))
                                 or self.player.top != route, 4)
            except StepFailed:
                keys.pop(0)
        self.expect(route, focus, 1)

    def home_id(self):
        m = re.search(r' focusId=(-?\d+)', self.player.focus)
        return int(m.group(1)) if m and self.player.top == 'home' else None

    def home_to(self, target):
        """Moves home's focus to a control by its id (see widgets/home/home_v2_focus_map.h)."""
        self.back_home()
        tiles, nav_row = (0, 1, 2, 3), (36, 22, 35, 20)
        for _ in range(16):
            cur = self.home_id()
            if cur == target:
                return
            if target == 11 and cur == 10:
                # Catch-up shows once the archive is known (a while after start): wait for it.
                time.sleep(1)
            if target in tiles or target in (10, 11):
                want = target if target in tiles else (1 if target == 10 else 2)
                if cur in tiles and cur == want and target != want:
                    key = 'Up'
                elif cur in tiles:
                    key = 'Right' if want > cur else 'Left'
                elif cur is not None and cur < 0:
                    key = 'Up'
                else:
                    key = 'Down'
            else:
                if cur in nav_row:
                    key = 'Right' if nav_row.index(target) > nav_row.index(cur) else 'Left'
                else:
                    key = 'Up'
            before = self.player.focus
            self.key(key)
            try:
                self.player.wait(f'home focus to move on {key} towards {target}',
                                 lambda: self.player.focus != before, 5)
            except StepFailed:
                # The playlist chip shows once home knows there are two playlists.
                if target in nav_row and cur in nav_row:
                    continue
                raise
        self.expect('home', rf' focusId={target}\b', 1)

    def back_home(self, limit=8):
        """Back until home is on top."""
        for _ in range(limit):
            if self.player.top == 'home':
                self.expect('home', timeout=STEP_TIMEOUT)
                return
            before = self.player.top
            self.key('Escape')
            try:
                self.player.wait('a route to go on Back', lambda: self.player.top != before, 5)
            except StepFailed:
                pass
        self.expect('home', timeout=1)


# ---- the journeys ------------------------------------------------------------------------------
# Each starts and ends on home. A journey marked with a reason is expected to fail for that
# reason today (a known fault being mended); it still runs, and its result is reported.

# (journey function or 'exit', language) -> why it is expected to fail today.
KNOWN = {}


def play_and_back(j, name, back_to):
    """OK on a focused item opens the player and a picture comes; Back (twice when the first
    one hides the player's controls) returns to `back_to`."""
    since = j.player.mark()
    # OK again only after a long wait: one that reached a slow player would work its controls.
    j.open('Return', 'PlayerScreen', each=15)
    j.plays(since)
    j.screenshot(name + '-plays')
    j.open('Escape', back_to, each=4)


def browser(j, tile, section):
    """Opens a browser section from home's tile and enters its list."""
    j.home_to(tile)
    j.open('Return', 'BrowserScreen', rf'view=layout section={section} zone=cat')
    j.open('Return', 'BrowserScreen', rf'section={section} zone=ch')


def journey_live(j):
    browser(j, 0, 'live')
    j.screenshot('live-channels')
    play_and_back(j, 'live', 'BrowserScreen')
    j.open('Escape', 'home')


def journey_movies(j):
    browser(j, 1, 'movies')
    j.screenshot('movies-posters')
    play_and_back(j, 'movies', 'BrowserScreen')
    j.open('Escape', 'home')


def journey_section_picker(j):
    j.home_to(1)
    j.open('Return', 'BrowserScreen', r'section=movies zone=cat')
    j.open('Menu', 'BrowserScreen', r'pickerFocus=1\b')
    j.screenshot('picker')
    j.press(['Up'], 'BrowserScreen', r'pickerFocus=0\b')
    j.press(['Return'], 'BrowserScreen', r'section=live')
    j.screenshot('picker-live')
    j.open('Return', 'BrowserScreen', r'section=live zone=ch')
    play_and_back(j, 'picker-live', 'BrowserScreen')
    j.open('Escape', 'home')


def journey_series(j):
    browser(j, 2, 'series')
    j.open('Return', 'SeriesDetailScreen')
    j.screenshot('series-page')
    play_and_back(j, 'series-episode', 'SeriesDetailScreen')
    j.back_home()


def journey_master_search(j):
    browser(j, 1, 'movies')
    j.seek('BrowserScreen', r'node=tv-search-field', ['Up'])
    j.screenshot('master-search-field')
    j.key('Return')
    j.type('ac')
    j.screenshot('master-search-typed')
    j.key('Down')
    j.screenshot('master-search-down')
    play_and_back(j, 'master-search', 'BrowserScreen')
    j.back_home()


def journey_guide(j):
    j.home_to(10)
    j.open('Return', 'EpgGuideScreen', r'zone=(rail|grid)', each=30)
    j.screenshot('guide')
    j.seek('EpgGuideScreen', r'zone=search', ['Up'])
    j.press(['Return'], 'EpgGuideScreen', r'node=tv-search-field zone=search')
    j.type('ne')
    j.screenshot('guide-search-typed')
    j.press(['Down'], 'EpgGuideScreen', r'zone=results')
    j.screenshot('guide-results')
    j.press(['Return'], 'EpgGuideScreen', r'zone=grid')
    j.screenshot('guide-picked')
    j.back_home()


def journey_catchup(j):
    j.home_to(11)
    j.open('Return', 'CatchupScreen', r'zone=(rail|channels)', each=30)
    j.screenshot('catchup')
    j.seek('CatchupScreen', r'zone=search', ['Up'])
    j.press(['Return'], 'CatchupScreen', r'node=tv-search-field zone=search')
    j.screenshot('catchup-search')
    j.press(['Escape'], 'CatchupScreen', r'node=catchup-root zone=search')
    j.press(['Down'], 'CatchupScreen', r'zone=rail')
    j.press(['Right'], 'CatchupScreen', r'zone=channels')
    # The cursor lands on the programme on air now; the one before it is past.
    j.press(['Right'], 'CatchupScreen', r'zone=progs .*paneKind=ready')
    day, cursor = (int(v) for v in re.search(r'dayIndex=(\d+) progCursor=(\d+)', j.player.focus).groups())
    if day == 0 and cursor == 0:
        # Just after midnight today holds only the programme on air: the day before is past.
        j.press(['Up'], 'CatchupScreen', r'zone=days .*dayIndex=0')
        j.press(['Right'], 'CatchupScreen', r'zone=days .*dayIndex=1')
        j.press(['Down'], 'CatchupScreen', r'zone=progs .*dayIndex=1 progCursor=0')
    elif day == 0:
        j.press(['Up'], 'CatchupScreen', rf'zone=progs .*progCursor={cursor - 1}\b')
    j.screenshot('catchup-past')
    play_and_back(j, 'catchup-past', 'CatchupScreen')
    j.back_home()


def set_language(j, code):
    j.home_to(20)
    j.open('Return', 'settings', r'focusId=tile-')
    j.seek('settings', r'focusId=tile-language', ['Down', 'Right'], limit=24)
    j.open('Return', 'settings-picker')
    j.screenshot(f'language-picker-{code}')
    index = {'en': 0, 'ar': 2}[code]  # the picker's order: English, Deutsch, العربية, ...
    m = re.search(r' focusIndex=(\d+)', j.player.focus)
    j.seek('settings-picker', rf'focusIndex={index}\b', ['Right' if m and int(m.group(1)) < index else 'Left'],
           limit=12)
    j.key('Return')
    j.player.wait('the language picker to close', lambda: j.player.top != 'settings-picker', STEP_TIMEOUT)
    j.screenshot(f'language-{code}')
    j.back_home()


def journey_arabic_and_back(j):
    set_language(j, 'ar')
    j.rtl = True
    set_language(j, 'en')
    j.rtl = False


def journey_arabic(j):
    set_language(j, 'ar')
    j.rtl = True


def journey_playlists(j):
    for n in range(2):  # to the other playlist and back
        j.home_to(22)
        j.open('Return', 'playlists', r'focusId=card:\d')
        j.screenshot(f'playlists-{n}')
        # The list opens on the playlist in use; the demo has two.
        other = 1 if 'focusId=card:0' in j.player.focus else 0
        j.press(['Down' if other else 'Up'], 'playlists', rf'focusId=card:{other}')
        j.open('Return', 'tovra-confirm')
        j.seek('tovra-confirm', r'focusId=confirm', ['Right', 'Left'])
        j.screenshot(f'playlists-switch-{n}')
        # The question ignores OK for a moment after it opened: pressed again while it stays.
        for attempt in range(3):
            j.key('Return')
            try:
                j.player.wait('the question to close', lambda: j.player.top != 'tovra-confirm', 3)
                break
            except StepFailed:
                if attempt == 2:
                    raise
        # The switch ends on home, with the other playlist.
        j.player.wait('the switch to end on home', lambda: j.player.top == 'home', 120)
        j.expect('home')
        j.screenshot(f'playlists-switched-{n}')


def journey_library(j):
    j.home_to(3)
    j.open('Return', 'library', r'node=library-root')
    j.screenshot('library')
    j.press(['Escape'], 'home')


def thread_tops(pid):
    """Each thread of the process with the top of its stack on one line (gdb), to tell a stuck
    thread from a slow one when a stream gives no picture."""
    try:
        out = subprocess.run(['gdb', '-p', str(pid), '-batch', '-nx', '-ex', 'set pagination off',
                              '-ex', 'thread apply all bt 10'],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120).stdout
    except (OSError, subprocess.TimeoutExpired) as e:
        return f'(gdb: {e})'
    threads, cur = [], None
    for line in out.splitlines():
        m = re.match(r'^Thread \d+ \(.*?"([^"]*)"\)', line) or re.match(r'^Thread \d+ \((.*?)\)', line)
        if m:
            cur = [m.group(1)]
            threads.append(cur)
            continue
        f = re.match(r'^#\d+\s+(?:0x[0-9a-f]+ in )?([^\s(]+)', line)
        if f and cur is not None:
            cur.append(f.group(1))
    # The C library's waits, frames without symbols and the GL driver's workers say nothing.
    tops = []
    for t in threads:
        frames = [f for f in t[1:] if not f.startswith(('_', '0x', '??'))][:4]
        if frames and not t[0].startswith('llvmpipe'):
            tops.append(t[0] + ': ' + ' < '.join(frames))
    return '\n        '.join([''] + tops) if tops else '(none)'


def record(results, failures, name, error, known):
    if error and known:
        results.append((name, f'expected failure ({known}): {error}'))
    elif error:
        results.append((name, f'FAILED: {error}'))
        failures.append(f'{name}: {error}')
    else:
        results.append((name, 'passed' + (f' (was expected to fail: {known})' if known else '')))


def run_table(j, lang, only):
    table = [
        ('Live TV: a channel plays, Back, Back', journey_live, None),
        ('Movies: a poster plays, Back', journey_movies, None),
        ('Section picker: Live from Movies, OK plays', journey_section_picker, None),
        ('Series: series page, an episode plays', journey_series, None),
        ('Movies master search: two letters, Down, OK plays', journey_master_search, None),
        ('TV Guide: search field, type, Down, pick a result, Back to home', journey_guide, None),
        ('Catch-up TV: search, Back, a past programme plays', journey_catchup, None),
        ('My Library', journey_library, None),
        ('Playlist chip: switch playlist and back', journey_playlists, None),
    ]
    if lang == 'en':
        table.insert(-1, ('Settings: Language, Arabic and back', journey_arabic_and_back, None))
    else:
        # Arabic by keys first; every other journey then runs mirrored.
        table.insert(0, ('Settings: Language, Arabic', journey_arabic, None))
    results, failures = [], []
    for name, fn, known in table:
        known = known or KNOWN.get((fn.__name__, lang))
        if only and not any(o in name for o in only):
            continue
        since = j.player.mark()
        error = None
        try:
            fn(j)
        except StepFailed as e:
            error = str(e)
        fatal = [l for l in j.player.lines[since:] if FATAL.search(l)]
        if fatal and not error:
            error = 'printed: ' + ' | '.join(fatal[:5])
        if error:
            j.screenshot('failed-' + name)
            # What the player said during the step, so a failure on another machine can be read
            # from the test's output alone.
            with j.player.cond:
                start = j.player.stamps[since] if since < len(j.player.stamps) else time.monotonic()
                said = [f'+{t - start:.1f}s {l}' for l, t in zip(j.player.lines[since:], j.player.stamps[since:])
                        if not NOISE.search(l)][-16:]
            if said:
                error += '\n      the player printed: ' + '\n        '.join([''] + said)
        record(results, failures, name, error, known)
        if error:
            try:
                j.back_home()
            except StepFailed as e:
                failures.append(f'could not get back to home after "{name}": {e}')
                break
    return results, failures


def finish(player, j):
    """Back on home asks whether to exit; Exit ends the program. Returns its exit status."""
    j.back_home()
    j.open('Escape', 'tovra-confirm')
    j.seek('tovra-confirm', r'focusId=confirm', ['Right', 'Left'])
    j.screenshot('exit-question')
    j.key('Return')
    try:
        return player.proc.wait(120)
    except subprocess.TimeoutExpired:
        raise StepFailed('the player did not end within 120 s of Exit')


def xdo(display, *args):
    subprocess.run(['xdotool', *args], env=dict(os.environ, DISPLAY=display), check=True,
                   stdout=subprocess.DEVNULL, timeout=30)


# ---- the run ---------------------------------------------------------------------------------

def start_xvfb(display, work):
    """A real X server; with no display given it picks a free number itself."""
    if display:
        proc = subprocess.Popen(['Xvfb', display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, 'xvfb.log'), 'w'))
    else:
        r, w = os.pipe()
        proc = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
                                pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, 'xvfb.log'), 'w'))
        os.close(w)
        ready, _, _ = select.select([r], [], [], 30)
        number = os.read(r, 64).decode().strip() if ready else ''
        os.close(r)
        if not number:
            proc.kill()
            raise StepFailed('Xvfb did not start')
        display = ':' + number
    socket = '/tmp/.X11-unix/X' + display.lstrip(':').split('.')[0]
    deadline = time.monotonic() + 30
    while not os.path.exists(socket):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise StepFailed(f'Xvfb {display} did not start')
        time.sleep(0.1)
    return proc, display


def start_provider(program, work, media):
    log = open(os.path.join(work, 'provider.log'), 'w+')
    proc = subprocess.Popen([program, '--port', '0', '--media', media], stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        log.seek(0)
        m = re.search(r'^\[Demo\] listening on http://127\.0\.0\.1:(\d+)$', log.read(), re.M)
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    raise StepFailed('the demo provider did not start')


def player_env(home, display, port, root):
    env = {k: v for k, v in os.environ.items() if k not in ('QT_QPA_PLATFORM', 'QSG_RENDER_LOOP', 'QT_QUICK_BACKEND')}
    for d in ('config', 'data', 'cache', 'state', 'runtime'):
        os.makedirs(os.path.join(home, '.xdg-' + d), mode=0o700, exist_ok=True)
    env.update({
        'HOME': home, 'XDG_CONFIG_HOME': home + '/.xdg-config', 'XDG_DATA_HOME': home + '/.xdg-data',
        'XDG_CACHE_HOME': home + '/.xdg-cache', 'XDG_STATE_HOME': home + '/.xdg-state',
        'XDG_RUNTIME_DIR': home + '/.xdg-runtime', 'DISPLAY': display,
        'OMBRIX_API_BASE': f'http://127.0.0.1:{port}/functions/v1', 'OMBRIX_API_KEY': 'demo-key',
        'OMBRIX_WEB_BASE': f'http://127.0.0.1:{port}', 'OMBRIX_ALLOW_LOOPBACK_HTTP': '1',
        'OMBRIX_JOURNEY_LOG': '1',
        # LeakSanitizer is off here: Mesa's GL driver and libmpv's audio output are unloaded before
        # it runs, so what they keep at exit can be neither named nor suppressed. The offscreen
        # smoke start keeps it on for our own code.
        'ASAN_OPTIONS': 'halt_on_error=1:abort_on_error=1:detect_leaks=0:detect_stack_use_after_return=0',
        'LSAN_OPTIONS': f'suppressions={root}/scripts/lsan.supp:print_suppressions=0',
        'UBSAN_OPTIONS': 'halt_on_error=1:print_stacktrace=1',
    })
    return env


def crash_reports(home):
    """Crash reports the run left: fatal ones waiting in crash/pending, stored ones in reports.jsonl."""
    found = []
    for dirpath, _, files in os.walk(home):
        if os.path.basename(dirpath) == 'pending' and os.path.basename(os.path.dirname(dirpath)) == 'crash':
            found += [os.path.join(dirpath, f) for f in files]
        if os.path.basename(dirpath) == 'crash' and 'reports.jsonl' in files:
            path = os.path.join(dirpath, 'reports.jsonl')
            if os.path.getsize(path) > 0:
                found.append(path)
    return found


def find_window(display, player, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', 'Ombrix Player'],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        if not player.alive():
            raise StepFailed(f'the player ended (exit {player.proc.returncode}) before its window showed')
        time.sleep(0.2)
    raise StepFailed('the player window did not show')


def stop_all(player, provider, xvfb, work):
    """Ends what a run started (the player hard, the others politely) and drops its home."""
    if player and player.alive():
        os.killpg(player.proc.pid, signal.SIGKILL)
        player.proc.wait()
    if player:
        player.reader.join(10)
    for proc in (provider, xvfb):
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
    shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default='build-test')
    ap.add_argument('--lang', choices=('en', 'ar'), default='en')
    ap.add_argument('--out')
    ap.add_argument('--display', default=os.environ.get('OMBRIX_JOURNEY_DISPLAY', ''))
    ap.add_argument('--only', default='')
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, 'journey', args.lang))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    work = tempfile.mkdtemp(prefix=f'journey-{args.lang}.', dir=build)
    xvfb = provider = player = None
    results = []
    failures = []
    try:
        xvfb, display = start_xvfb(args.display, out)
        # The provider's test streams (made once, kept in the build tree).
        media = os.path.join(build, 'journey', 'media')
        subprocess.run(['bash', os.path.join(root, 'scripts', 'make_test_media.sh'), media], check=True,
                       stdout=subprocess.DEVNULL)
        provider, port = start_provider(os.path.join(build, 'bin', 'demo_provider'), out, media)
        home = os.path.join(work, 'home')
        player = Player([os.path.join(build, 'bin', 'ombrix_player')], player_env(home, display, port, root),
                        os.path.join(out, 'player.log'))
        window = find_window(display, player)
        xdo(display, 'windowfocus', '--sync', window)
        j = Journey(player, display, window, out, rtl=False)  # Arabic comes by keys
        only = [n for n in args.only.split(',') if n]
        j.expect('home', timeout=180)
        j.screenshot('home')
        startup = [l for l in player.lines if FATAL.search(l)]
        if startup:
            failures.append('the player printed at start-up:\n  ' + '\n  '.join(startup[:20]))
        results, failures_table = run_table(j, args.lang, only)
        failures += failures_table
        # The last journey: Back on home -> Exit; the exit status, what the exit printed and
        # the crash reports count for it.
        since = player.mark()
        error = None
        try:
            rc = finish(player, j)
            if rc != 0:
                error = f'the player exited with status {rc}'
        except StepFailed as e:
            error = str(e)
        fatal = [l for l in player.lines[since:] if FATAL.search(l)]
        if fatal:
            error = (error + '; ' if error else '') + 'printed: ' + ' | '.join(fatal[:5])
        reports = crash_reports(home)
        if reports:
            for p in reports:
                shutil.copy(p, os.path.join(out, os.path.basename(p)))
            error = (error + '; ' if error else '') + 'crash reports left: ' + ', '.join(
                os.path.relpath(p, home) for p in reports)
        record(results, failures, 'Back on home -> Exit', error, KNOWN.get(('exit', args.lang)))
    except StepFailed as e:
        failures.append(str(e))
    finally:
        stop_all(player, provider, xvfb, work)
    provider_fatal = []
    if os.path.exists(os.path.join(out, 'provider.log')):
        with open(os.path.join(out, 'provider.log')) as f:
            provider_fatal = [l.rstrip() for l in f if FATAL.search(l)]
    if provider_fatal:
        failures.append('the demo provider printed:\n  ' + '\n  '.join(provider_fatal[:20]))
    for name, state in results:
        print(f'journey {args.lang}: {name}: {state}')
    if failures:
        print(f'journey {args.lang}: FAILED (log and screenshots in {out})', file=sys.stderr)
        for f in failures:
            print('  ' + f, file=sys.stderr)
        return 1
    print(f'journey {args.lang}: every journey passed (screenshots in {out})')
    return 0


if __name__ == '__main__':
    sys.exit(main())
