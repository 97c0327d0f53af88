#!/usr/bin/env python3
"""Drives the real player with keys from outside, the way a person does, through a table of
journeys from home, and fails on anything a person would call broken.

The sanitized ombrix_player runs against the demo provider under a real X server (Xvfb, Qt's
default render loop on Mesa), with a fresh HOME, and prints its journey trace
(OMBRIX_JOURNEY_LOG=1: routes pushed and popped, focus changes, a UI-thread watchdog). Keys
go in through xdotool only; a step presses its key once (after the moment a screen is
documented to ignore it, SETTLE) and waits for its expected route and focus (or playback,
language, playlist) from that trace, on a screen ready for the next key (unready()), with a
time limit, and leaves a screenshot in --out. A
second press only comes where a screen needs one: the player's first Back hides its controls.

Fails on: a step whose screen or focus does not come, a crash or non-zero exit, a crash report
left in the data directory, any QML warning (a TypeError, a binding or anchor loop, a value a
property cannot take: a line located in a .qml file, or QML's own console), the
watchdog's line, or a sanitizer report (LeakSanitizer included). A start that fails says which
part did not come up (Xvfb, the demo provider, the player) with the end of its log; every run
has its own X display (-displayfd) and the provider's port (0), so runs side by side never meet.

  journey.py --build build-test --lang en|ar [--out DIR] [--display :N] [--only NAME,...]
"""
import argparse
import atexit
import glob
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
FILM_SECONDS = 8           # the length of the provider's films and episodes
PLAY_TIMEOUT = 60.0        # the first picture of a stream
# Lines left out of a failed step's report: the host's missing audio and GPU drivers, and
# focus moves (the failure names the last one).
NOISE = re.compile(r'ALSA lib|AVHWDeviceContext|vaapi|VDPAU|pw\.conf|ao/|audio driver|audio device|'
                   r'\[Journey\] focus')
# A QML warning: "qrc:/x/View.qml:23:5: QML Rectangle: Possible anchor loop ...", one without a
# file ("<Unknown File>: ..."), or QML's console.warn ("qml: ...").
QML_WARNING = r'\.qml(:\d+)+: |<Unknown File>(:\d+)*: |^qml: '
FATAL_TEXT = (
    QML_WARNING + '|'
    r'TypeError|ReferenceError|[Bb]inding loop|ERROR: AddressSanitizer|ERROR: LeakSanitizer|'
    r'runtime error:|SUMMARY: [A-Za-z]*Sanitizer|\[Journey\] watchdog: the UI thread has not answered|'
    r'should not happen')
# libmpv's word for a player without sound: with the run's sound server it must never come.
NO_SOUND = re.compile(r'Could not open/initialize audio device')
FATAL = re.compile(FATAL_TEXT + '|' + NO_SOUND.pattern)
FOCUS = re.compile(r'^\[Journey\] focus (.*)$')
ROUTE = re.compile(r'^\[Journey\] (push|pop) route=(\S+) depth=(\d+) top=(\S+)$')
LANGUAGE = re.compile(r'^\[Journey\] language=(\S+) direction=(ltr|rtl)$')
PLAYLIST = re.compile(r'^\[Journey\] playlist active=(\S+)$')
# Between two cards a screen may publish "no focus" for a moment.
TRANSIENT = re.compile(r' (focusId|focusIndex)=-1?( |$)')
PLAYING = re.compile(r'^\[Journey\] focus .* playingNow=true')
STALL = re.compile(r'^\[Journey\] watchdog: the UI thread has not answered')
KEY_DOWN = re.compile(r'^\[Journey\] key \S+ down -> ')
# A frame on screen that holds the first n route and focus lines (after any page animation).
DRAWN = re.compile(r'^\[Journey\] drawn n=(\d+)$')
# A screen still getting ready prints focus lines too, and a key pressed into it goes nowhere
# (a browser at view=loading hands Menu to nobody). Each field that says so, with the values
# that do: the browser's and the phone page's placeholders, the guide's and catch-up's gates at
# work, a page that loads (the player's picture is waited for by plays(), not here).
UNREADY = {
    'view': re.compile(r' view=(idle|loading|preparing|busy|panel)( |$)'),
    'gate': re.compile(r' gate=(connecting|preparing|indexing|restoring)( |$)'),
    'loading': re.compile(r' loading=true( |$)'),
}
# Nodes that hold the focus only between two owners: no screen's keys are handled there.
PASSING_NODE = re.compile(r'^route=\S+ node=(-|root-scope|route:\S+)( |$)')
LOAD_TIMEOUT = 120.0       # a screen that shows what a step waits for but still loads


def unready(route, focus, pattern=None):
    """What on a focus line says its screen does not take keys yet ('' when it does): a field of
    UNREADY at a value of work in progress, or a node that only passes the focus on. A field the
    step's own pattern names is the step's to judge (a wait for view=loading means it)."""
    for field, rx in UNREADY.items():
        if field == 'loading' and route == 'PlayerScreen':
            continue
        if pattern and re.search(rf'(^|\W){field}=', pattern):
            continue
        m = rx.search(focus)
        if m:
            return m.group(0).strip()
    m = PASSING_NODE.match(focus)
    if m and not (pattern and 'node=' in pattern):
        return f'node={m.group(1)}'
    return ''


class StepFailed(Exception):
    pass


class Player:
    """The player process, its output (kept whole) and the trace's current state."""

    def __init__(self, argv, env, log_path):
        self.log = open(log_path, 'w', encoding='utf-8')
        try:
            self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        except OSError as e:
            raise StepFailed(f'start-up: the player could not be run ({e})') from None
        self.lines = []
        self.stamps = []  # when each line came (time.monotonic())
        self.top = None
        self.top_since = time.monotonic()  # when the top route last changed
        self.focus = ''
        self.language = None  # (code, direction)
        self.playlist = None
        self.traced = 0  # route and focus lines so far
        self.drawn = 0   # how many of them the last frame on screen holds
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
                    if m.group(4) != self.top:
                        self.top_since = time.monotonic()
                    self.top = m.group(4)
                m = LANGUAGE.match(line)
                if m:
                    self.language = (m.group(1), m.group(2))
                m = PLAYLIST.match(line)
                if m:
                    self.playlist = m.group(1)
                m = FOCUS.match(line)
                if m:
                    self.focus = m.group(1)
                if m or ROUTE.match(line):
                    self.traced += 1
                m = DRAWN.match(line)
                if m:
                    self.drawn = max(self.drawn, int(m.group(1)))
                if STALL.search(line):
                    # The UI thread is still stuck: where each thread stands now says on what.
                    threading.Thread(target=self._stack_at_stall, daemon=True).start()
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def _stack_at_stall(self):
        # Read from /proc, never by attaching a debugger: that stops the process, under load for
        # longer than a step waits, and the stall would then be ours.
        self.note('[stall] threads:' + thread_states(self.proc.pid))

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

    def last_lines(self, count=12):
        with self.cond:
            kept = [l for l in self.lines if not NOISE.search(l)][-count:]
        return '\n    '.join([''] + kept) if kept else ' (nothing)'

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
        self.pressed = {}  # key -> when it was last pressed

    # -- keys --------------------------------------------------------------------------
    def settle(self, name):
        """Waits out the moment a screen is documented to ignore a key after it came on top
        (docs/screens.md): home's Back after a screen it opened closed, a dialog's Back and
        the question's buttons. Pressing once after it is the whole step."""
        if self.player.top == 'home' and name == 'Return' and ' tilesReady=false' in self.player.focus:
            # Home's section tiles are inert until the account is known.
            self.expect('home', r' tilesReady=true', timeout=180)
        wait = SETTLE.get((self.player.top, name)) or SETTLE.get((self.player.top, '*'), 0)
        left = self.player.top_since + wait - time.monotonic()
        last = self.pressed.get(name)
        if last is not None:
            left = max(left, last + REPEAT.get(name, 0) - time.monotonic())
        if left > 0:
            time.sleep(left)

    def key(self, *names):
        for name in names:
            self.settle(name)
            sent = name
            if self.rtl and name in ('Left', 'Right'):
                sent = 'Right' if name == 'Left' else 'Left'  # the remote's arrows mirror in Arabic
            self.player.note(f'[keys] {sent}')
            xdo(self.display, 'key', '--clearmodifiers', sent)
            # A repeat counts from when the X server had the key: xdotool's own start on a
            # loaded machine can take longer than the window, and the next one may start fast.
            self.pressed[name] = time.monotonic()

    def type(self, text):
        xdo(self.display, 'type', '--delay', '120', text)

    def screenshot(self, label, failed=False):
        """A picture of the screen as the trace stands now: taken once a frame that holds every
        route and focus line so far is on screen (after the page's own animation). After a
        failed step, whatever is on screen is taken all the same."""
        with self.player.cond:
            traced = self.player.traced
        try:
            self.player.wait(f'a frame drawn for "{label}"', lambda: self.player.drawn >= traced, STEP_TIMEOUT)
        except StepFailed:
            if not failed:
                raise
        self.shot += 1
        path = os.path.join(self.out, f'{self.shot:02d}-{re.sub(r"[^A-Za-z0-9_-]+", "-", label)}.png')
        subprocess.run(['import', '-display', self.display, '-window', 'root', path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=False)

    # -- expectations --------------------------------------------------------------------
    def shows(self, route, rx):
        """`route` is on top and its focus line matches `rx` (ready for keys or not)."""
        if self.player.top != route or not self.player.focus.startswith(f'route={route} '):
            return False
        return rx is None or rx.search(self.player.focus) is not None

    def expect(self, route, focus=None, timeout=STEP_TIMEOUT):
        """Waits for `route` on top and a focus line matching the regex `focus` on it, on a screen
        ready for the next key (unready()): never on a line a loading screen also prints. A
        screen that shows the match while it still loads has LOAD_TIMEOUT to get ready."""
        rx = re.compile(focus) if focus else None
        what = f'route {route}' + (f' with focus /{focus}/' if focus else '')
        self.player.wait(what, lambda: self.shows(route, rx), timeout)
        if unready(route, self.player.focus, focus):
            self.player.wait(what + ' on a screen ready for keys',
                             lambda: self.shows(route, rx) and not unready(route, self.player.focus, focus),
                             LOAD_TIMEOUT)

    def press(self, keys, route, focus=None, timeout=STEP_TIMEOUT):
        self.key(*keys)
        self.expect(route, focus, timeout)

    def open(self, key, route, focus=None, timeout=STEP_TIMEOUT, **_):
        """One press of a key that leads to `route` with `focus`: a screen that drops it fails
        the step (the moments a screen is documented to ignore a key are waited out first)."""
        self.key(key)
        self.expect(route, focus, timeout)

    def controls_shown(self):
        return self.player.top == 'PlayerScreen' and ' controlsVisible=true' in self.player.focus

    def leave_player(self, back_to, timeout=STEP_TIMEOUT):
        """Back from the player to `back_to`: one press, or two when the controls show (the
        player's first Back hides them, and that is waited for before the second)."""
        if self.controls_shown():
            self.leave_player_once(timeout)
            if self.player.top != 'PlayerScreen':
                self.expect(back_to, timeout=timeout)
                return
        self.open('Escape', back_to, timeout=timeout)

    def press_until(self, key, route, focus, limit=8):
        """Presses `key` until the focus matches, each press waiting for the focus to move."""
        rx = re.compile(focus)
        for _ in range(limit):
            if self.shows(route, rx):
                break
            self.expect(route)  # each press goes into a screen ready for it
            before = self.player.focus
            self.key(key)
            self.player.wait(f'focus to move from {before} on {key}',
                             lambda: self.player.focus != before or (self.player.top == route and rx.search(self.player.focus)),
                             STEP_TIMEOUT)
        self.expect(route, focus, 1)

    def moved(self, before, since, route, settle, changed=None):
        """After a key pressed at mark `since` on `route`: True once the focus moves off `before`
        (or `changed()`, or `route` leaves the top); False when it has not `settle` s after the
        player handled the key (its key-down line), however long the key took to get there."""
        def moved():
            if self.player.top != route:
                return True
            if changed:
                return changed()
            return self.player.focus != before and not TRANSIENT.search(self.player.focus)

        def handled():
            return any(KEY_DOWN.match(l) for l in self.player.lines[since:])
        try:
            self.player.wait('the key to be handled', lambda: moved() or handled(), STEP_TIMEOUT)
            if not moved():
                self.player.wait('the focus to move', moved, settle)
        except StepFailed:
            if not self.player.alive():
                raise
            return False
        return True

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
            if self.shows(route, rx) or not keys:
                break
            self.expect(route)  # each press goes into a screen ready for it
            before, since = self.player.focus, self.player.mark()
            self.key(keys[0])
            if not self.moved(before, since, route, 4):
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
                break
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
            self.expect('home')  # each press goes into a screen ready for it
            since = self.player.mark()
            self.key(key)
            if not self.moved(None, since, 'home', 5, changed=lambda: self.home_id() != cur):
                # The playlist chip shows once home knows there are two playlists.
                if target in nav_row and cur in nav_row:
                    continue
                raise StepFailed(f'home focus did not move on {key} towards {target} (focus {self.player.focus})')
        self.expect('home', rf' focusId={target}\b', 1)

    def back_home(self, limit=8, strict=True):
        """Back until home is on top; each press takes the top route off or steps back inside
        it (a zone, a search), which its focus line shows; the player's first Back may hide its
        controls. Not strict, a press that does nothing is pressed again: only to get home
        after a failed step."""
        for _ in range(limit):
            if self.player.top == 'home':
                self.expect('home', timeout=STEP_TIMEOUT)
                return
            before, depth, focus = self.player.top, self.depth(), self.player.focus
            if before == 'PlayerScreen' and self.controls_shown():
                try:
                    self.leave_player_once()
                except StepFailed:
                    if strict:
                        raise
                continue
            self.key('Escape')
            try:
                self.player.wait(f'Back to take {before} off or step back in it',
                                 lambda: self.depth() < depth or (self.player.focus != focus and
                                                                  not TRANSIENT.search(self.player.focus)),
                                 STEP_TIMEOUT if strict else 5)
            except StepFailed:
                if strict:
                    raise
        self.expect('home', timeout=1)

    def leave_player_once(self, timeout=STEP_TIMEOUT):
        """Back on the player with its controls shown: they hide (or, when they hid by
        themselves just before, the player closes). Which one is read once the player handled
        this Back: the controls may hide by themselves while the key is on its way, and the
        focus line saying so is no answer to a Back that closed the player."""
        since = self.player.mark()
        self.key('Escape')
        self.player.wait('the player to handle Back', lambda: any(KEY_DOWN.match(l) for l in self.player.lines[since:]),
                         timeout)
        self.player.wait('the controls to hide on Back (or the player to close)',
                         lambda: self.player.top != 'PlayerScreen' or ' controlsVisible=false' in self.player.focus,
                         timeout)

    def depth(self):
        with self.player.cond:
            for line in reversed(self.player.lines):
                m = ROUTE.match(line)
                if m:
                    return int(m.group(3))
        return 0


# ---- the journeys ------------------------------------------------------------------------------
# Each starts and ends on home. A journey marked with a reason is expected to fail for that
# reason today (a known fault being mended); it still runs, and its result is reported.

# (journey function or 'exit', language) -> why it is expected to fail today.
KNOWN = {}

# (route on top, key or '*') -> seconds after it came on top in which it is documented to ignore
# the key (docs/screens.md; home's kReturnBackIgnoreMs, kDialogGuardMs, the question's kArmMs,
# the browser's kQuietAfterPlayMs), with a margin for the trace's delay.
SETTLE = {
    ('home', 'Escape'): 0.9,
    # The browser's Back after a play (kQuietAfterPlayMs): the Back that closed the player.
    ('BrowserScreen', 'Escape'): 1.3,
    ('tovra-confirm', '*'): 0.6,
    ('settings-picker', 'Escape'): 0.6,
}
# key -> seconds after the same key in which a second press counts as a repeat of it and is
# ignored: OK (the kit's kActivationDebounceMs, on every screen), Back (the player's
# kBackDedupeMs, the browser's kBackRepeatMs and, after a Back ended the typing, kBackQuietMs).
REPEAT = {
    'Return': 0.4,
    'Escape': 0.5,
}


def play_and_back(j, name, back_to, title=None):
    """One OK on a focused item opens the player (playing `title` when given) and a picture
    comes; Back (twice when the first one hides the player's controls) returns to `back_to`."""
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    if title is not None:
        j.expect('PlayerScreen', r' playingTitle=' + re.escape(title) + r'( |$)', 1)
    j.screenshot(name + '-plays')
    j.leave_player(back_to)


def browser(j, tile, section):
    """Opens a browser section from home's tile and enters its list."""
    j.home_to(tile)
    j.open('Return', 'BrowserScreen', rf'view=layout section={section} zone=cat')
    j.open('Return', 'BrowserScreen', rf'section={section} zone=ch')


def journey_live(j):
    browser(j, 0, 'live')
    # The preview shows what is on now from the provider's guide on this first visit, though the
    # guide screen was never opened (the trace's previewGuide: now, programme, none).
    j.expect('BrowserScreen', r' previewGuide=now( |$)', timeout=PLAY_TIMEOUT)
    j.screenshot('live-channels')
    play_and_back(j, 'live', 'BrowserScreen')
    j.open('Escape', 'home')


def journey_movies(j):
    browser(j, 1, 'movies')
    j.screenshot('movies-posters')
    play_and_back(j, 'movies', 'BrowserScreen')
    j.open('Escape', 'home')


# The player's own lines: each attempt to open a stream, each recovery, the first picture of an
# attempt and the end of a film.
PLAYER_OPEN = re.compile(r'^\[PLAYER\] open ')
RECOVER = re.compile(r'^\[PLAYER\] recover: ')
PLAYING_FROM = re.compile(r'^\[PLAYER\] playing \S+ from (-?[0-9.]+) s$')
ENDED = re.compile(r'^\[PLAYER\] ended \S+ at ([0-9.]+) s$')
NOT_PLAYING = re.compile(r'^\[Journey\] focus route=PlayerScreen .* playingNow=false')


def journey_live_minute(j):
    """A live channel plays for a minute: opened once, never recovered, and its picture never
    gives way to the spinner (playingNow stays true)."""
    browser(j, 0, 'live')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    # The minute counts once the picture has played 2 s on end.
    start = None
    settle = time.monotonic() + 15
    while start is None:
        j.player.wait('the picture playing', lambda: ' playingNow=true' in j.player.focus,
                      max(1, settle - time.monotonic()))
        mark = j.player.mark()
        time.sleep(2)
        with j.player.cond:
            if not any(NOT_PLAYING.search(l) for l in j.player.lines[mark:]):
                start = mark
        if start is None and time.monotonic() > settle:
            raise StepFailed('the picture did not settle within 15 s of the first picture')
    end = time.monotonic() + 60
    while time.monotonic() < end:
        time.sleep(1)
        with j.player.cond:
            lines = j.player.lines[start:]
            opens = [l for l in j.player.lines[since:] if PLAYER_OPEN.search(l)]
        bad = [l for l in lines if RECOVER.search(l) or NOT_PLAYING.search(l)]
        if bad or len(opens) != 1:
            raise StepFailed(f'the channel did not play on for 60 s: {len(opens)} opens; ' + ' | '.join(bad[:3]))
        if not j.player.alive():
            raise StepFailed('the player ended while the channel played')
    j.screenshot('live-minute')
    j.leave_player('BrowserScreen')
    j.open('Escape', 'home')


def journey_film_replay(j):
    """A short film plays to its end with its controls hidden, as they are for a person who
    watched it; at the end they come up by themselves, and one OK (on the play control) opens
    it again and it plays from 00:00."""
    browser(j, 1, 'movies')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    j.player.wait('the controls to hide while the film plays',
                  lambda: ' controlsVisible=false' in j.player.focus, STEP_TIMEOUT)
    with j.player.cond:
        ended = any(ENDED.match(l) for l in j.player.lines[since:])
    if ended:
        raise StepFailed(f'the film ended before its controls hid (films are {FILM_SECONDS} s)')
    j.player.wait_line(ENDED.pattern, since, 120, 'the end of the film')
    j.player.wait('the controls on the ended film', j.controls_shown, STEP_TIMEOUT)
    j.screenshot('film-ended')
    again = j.player.mark()
    j.key('Return')
    j.plays(again)
    j.player.wait_line(PLAYING_FROM.pattern, again, 10, 'the first picture of the replay')
    with j.player.cond:
        opens = [l for l in j.player.lines[again:] if PLAYER_OPEN.search(l)]
        starts = [PLAYING_FROM.match(l) for l in j.player.lines[again:] if PLAYING_FROM.match(l)]
    if len(opens) != 1 or not starts or float(starts[0].group(1)) >= 1.0:
        raise StepFailed(f'one OK at the end did not replay from 00:00: {len(opens)} opens, '
                         f'first picture at {starts[0].group(1) if starts else "-"} s')
    j.screenshot('film-replays')
    # Left once the replay has ended too, on a steady screen.
    j.player.wait_line(ENDED.pattern, again, 60, 'the end of the replay')
    j.player.wait('the controls on the ended replay', j.controls_shown, STEP_TIMEOUT)
    j.leave_player('BrowserScreen')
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
    # The results are drawn: rows built and a hit under the cursor.
    j.expect('BrowserScreen', r' searchHit=[^-\s]\S* searchRowsDrawn=[1-9]')
    j.screenshot('master-search-typed')
    j.press(['Down'], 'BrowserScreen', r'section=movies zone=ch .*searchHit=[^-\s]')
    hit = re.search(r' searchHit=(\S+)', j.player.focus).group(1)
    j.screenshot('master-search-down')
    play_and_back(j, 'master-search', 'BrowserScreen', title=hit)
    # The first Back clears the results, the next leaves.
    j.press(['Escape'], 'BrowserScreen', r' searchHit=- ')
    j.back_home()


def hold_ok(j, until_route):
    """Holds OK down with the X server's own key repeat until `until_route` is on top, keeps it
    down a second longer (more repeats reach that screen), then lets go."""
    j.player.note('[keys] Return held')
    xdo(j.display, 'keydown', 'Return')
    try:
        j.expect(until_route)
        time.sleep(1.0)
    finally:
        xdo(j.display, 'keyup', 'Return')
        j.player.note('[keys] Return released')


def held_ok_keeps_options(j, name):
    """A held OK on a movie opens its options; they stay after the release and nothing plays."""
    since = j.player.mark()
    hold_ok(j, 'library-options')
    # Nothing is awaited here but time: the options must still be there after the release.
    time.sleep(1.5)
    j.expect('library-options', timeout=1)
    with j.player.cond:
        played = [l for l in j.player.lines[since:] if 'route=PlayerScreen' in l]
    if played:
        raise StepFailed('a held OK played: ' + played[0])
    j.screenshot(name + '-held-ok-options')
    j.open('Escape', 'BrowserScreen', each=4)


def journey_movies_hold(j):
    browser(j, 1, 'movies')
    held_ok_keeps_options(j, 'movies')
    j.back_home()


def journey_master_search_hold(j):
    browser(j, 1, 'movies')
    j.seek('BrowserScreen', r'node=tv-search-field', ['Up'])
    j.key('Return')
    j.type('ac')
    j.key('Down')
    j.expect('BrowserScreen', r'zone=ch .*searchHit=[^-\s]')  # a hit is focused
    held_ok_keeps_options(j, 'master-search')
    j.back_home()


def journey_guide(j):
    j.home_to(10)
    j.open('Return', 'EpgGuideScreen', r'zone=(rail|grid)', each=30)
    j.screenshot('guide')
    j.seek('EpgGuideScreen', r'zone=search', ['Up'])
    j.press(['Return'], 'EpgGuideScreen', r'node=tv-search-field zone=search')
    j.type('ne')
    # The results are listed (they come from a worker) before Down goes to them.
    j.expect('EpgGuideScreen', r' searchHits=[1-9]')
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


def set_language(j, code, phone=False):
    if phone:
        phone_header(j, 20)
    else:
        j.home_to(20)
    j.open('Return', 'settings', r'focusId=tile-')
    j.seek('settings', r'focusId=tile-language', ['Down', 'Right'], limit=24)
    j.open('Return', 'settings-picker')
    j.screenshot(f'language-picker-{code}')
    index = {'en': 0, 'ar': 2}[code]  # the picker's order: English, Deutsch, العربية, ...
    m = re.search(r' focusIndex=(\d+)', j.player.focus)
    j.seek('settings-picker', rf'focusIndex={index}\b', ['Right' if m and int(m.group(1)) < index else 'Left'],
           limit=12)
    since = j.player.mark()
    j.key('Return')
    j.player.wait('the language picker to close', lambda: j.player.top != 'settings-picker', STEP_TIMEOUT)
    # The program speaks the language now and lays out in its direction.
    direction = 'rtl' if code == 'ar' else 'ltr'
    j.player.wait_line(rf'^\[Journey\] language={code} direction={direction}$', since, STEP_TIMEOUT,
                       f'language {code} laid out {direction}')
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
    first = j.player.playlist
    if first in (None, '-'):
        raise StepFailed(f'no playlist in use at the start (trace: {first})')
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
        # One OK (the question's first moment, when it ignores its buttons, is waited out).
        before = j.player.playlist
        j.key('Return')
        j.player.wait('the question to close', lambda: j.player.top != 'tovra-confirm', STEP_TIMEOUT)
        # The switch ends on home, with the other playlist in use.
        j.player.wait(f'another playlist than {before} to be in use',
                      lambda: j.player.playlist not in (before, '-'), 120)
        j.player.wait('the switch to end on home', lambda: j.player.top == 'home', 120)
        j.expect('home')
        j.screenshot(f'playlists-switched-{n}')
    if j.player.playlist != first:
        raise StepFailed(f'switched twice, playlist {j.player.playlist} is in use, not {first} as at the start')


def journey_library(j):
    j.home_to(3)
    j.open('Return', 'library', r'node=library-root')
    j.screenshot('library')
    j.press(['Escape'], 'home')


# ---- the phone form (a 720×1280 screen: home's phone layout opens the phone browser) -----------
# The phone page's trace names the focused element (focusKey), what its search field holds
# (searchText) and the master-search hits held (searchHits).

def journey_phone_window(j):
    """The window fits the screen: the smallest size it asks a window manager for is within
    720×1280 (a landscape minimum of 1000 wide would push it past a phone-shaped screen)."""
    r = subprocess.run(['xprop', '-id', j.window, 'WM_NORMAL_HINTS'], env=dict(os.environ, DISPLAY=j.display),
                       capture_output=True, text=True, timeout=30)
    m = re.search(r'minimum size: (\d+) by (\d+)', r.stdout)
    if not m:
        raise StepFailed(f'no minimum size in the window hints: {r.stdout.strip() or r.stderr.strip()}')
    if int(m.group(1)) > 720 or int(m.group(2)) > 1280:
        raise StepFailed(f'the window asks for at least {m.group(1)}×{m.group(2)} on a 720×1280 screen')


def phone_movies(j):
    """Movies from home's tile by keys: once the posters are drawn the first one has the focus."""
    j.back_home()
    j.seek('home', r' focusId=1\b', ['Right', 'Down', 'Left'])
    j.open('Return', 'phone_browser', r' view=browse section=movies .*focusKey=phone\.poster\.0 ')


def journey_phone_movies(j):
    phone_movies(j)
    j.screenshot('phone-movies')
    # OK plays the focused film; nothing else (a favourite) happens on the way.
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    with j.player.cond:
        hearts = [l for l in j.player.lines[since:] if 'focusKey=phone.heart' in l]
    if hearts:
        raise StepFailed('the focus went to a heart on the way to the player: ' + hearts[0])
    j.screenshot('phone-movies-plays')
    j.leave_player('phone_browser')
    j.expect('phone_browser', r'focusKey=phone\.poster\.0 ')
    j.back_home()


def phone_typed(j, key, text, hits):
    """One key into the typing search field: the field holds `text` and, once the page has
    settled (its search answered), the hits held are `hits` (a regex); the field still types."""
    j.key(key)
    j.expect('phone_browser', rf'focusKey=search-typing searchText={re.escape(text) if text else "-"} searchHits={hits} ')
    m = re.search(r' searchHits=(\d+)', j.player.focus)
    return int(m.group(1))


def journey_phone_master_search(j):
    phone_movies(j)
    j.seek('phone_browser', r'focusKey=phone\.search ', ['Up'])
    j.press(['Return'], 'phone_browser', r'focusKey=search-typing ')
    # The search is lengthened, shortened and corrected while its results come and go: every
    # letter and BackSpace reaches the field, and the hits follow the text.
    phone_typed(j, 'a', 'a', '0')  # one letter: the hint, no search
    ac = phone_typed(j, 'c', 'ac', '[1-9][0-9]*')
    j.screenshot('phone-master-search')
    acy = phone_typed(j, 'y', 'acy', '[1-9][0-9]*')
    if acy > ac:
        raise StepFailed(f'"acy" holds more hits ({acy}) than "ac" ({ac})')
    phone_typed(j, 'BackSpace', 'ac', str(ac))
    phone_typed(j, 'k', 'ack', '[1-9][0-9]*')
    phone_typed(j, 'q', 'ackq', '0')  # the results go empty
    j.screenshot('phone-master-search-none')
    phone_typed(j, 'BackSpace', 'ack', '[1-9][0-9]*')
    phone_typed(j, 'BackSpace', 'ac', str(ac))
    phone_typed(j, 'BackSpace', 'a', '0')
    phone_typed(j, 'BackSpace', '', '0')  # the search is cleared
    phone_typed(j, 'a', 'a', '0')
    phone_typed(j, 'c', 'ac', str(ac))
    # Down enters the chip row at its start (no chip is selected during the search), Down
    # again the first result, and OK plays it.
    j.press(['Down'], 'phone_browser', r'focusKey=phone\.chip\.0 searchText=ac ')
    j.press(['Down'], 'phone_browser', r'focusKey=phone\.result\.0 searchText=ac ')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    j.screenshot('phone-master-search-plays')
    j.leave_player('phone_browser')
    j.expect('phone_browser', r'searchText=ac ')
    # The first Back clears the search and puts the focus on the field; the last leaves.
    j.press(['Escape'], 'phone_browser', r'focusKey=phone\.search searchText=- ')
    j.open('Escape', 'home')


def journey_phone_recently_watched(j):
    """A film that played is kept in the history: from the field Down enters the chip row at the
    selected category, Right twice reaches Recently Watched, OK lists the films watched, and
    the first one, the film played last, plays again."""
    phone_movies(j)
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    title = re.search(r' playingTitle=(\S+)', j.player.focus)
    j.leave_player('phone_browser')
    j.seek('phone_browser', r'focusKey=phone\.search ', ['Up'])
    j.press(['Down'], 'phone_browser', r'focusKey=phone\.chip\.0 ')
    j.press(['Right'], 'phone_browser', r'focusKey=phone\.chip\.1 ')
    j.press(['Right'], 'phone_browser', r'focusKey=phone\.chip\.2 ')
    # Recently Watched is the third chip while a category is selected (it leads the row) and
    # the second once it is chosen itself; the chosen chip keeps the focus.
    j.press(['Return'], 'phone_browser', r'focusKey=phone\.chip\.1 ')
    j.screenshot('phone-recently-watched')
    # Down from the chip lands on the first row's nearest element (a poster or its heart).
    j.press(['Down'], 'phone_browser', r'focusKey=phone\.(poster|heart)\.\d+ ')
    j.seek('phone_browser', r'focusKey=phone\.poster\.0 ', ['Left'])
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    again = re.search(r' playingTitle=(\S+)', j.player.focus)
    if title and again and title.group(1) != again.group(1):
        raise StepFailed(f'Recently Watched played {again.group(1)}, not the film watched ({title.group(1)})')
    j.leave_player('phone_browser')
    j.back_home()


def phone_header(j, target):
    """Home's header control `target` by keys (22 the playlist chip, 20 settings): Up to the
    header row, then along it. The playlist chip shows once home knows there are two playlists."""
    j.back_home()
    along = 'Left' if target == 22 else 'Right'
    deadline = time.monotonic() + LOAD_TIMEOUT
    while True:
        try:
            j.seek('home', rf' focusId={target}\b', ['Up', along])
            return
        except StepFailed:
            if time.monotonic() > deadline:
                raise
            time.sleep(1)


def journey_phone_playlists(j):
    """The playlists page from home's playlist chip opens on the playlist in use (its card, with
    its chips and status line, is drawn by tests/playlists_screen); nothing is printed on the
    way, and Back returns to home."""
    phone_header(j, 22)
    j.open('Return', 'playlists', r'focusId=card:\d')
    j.screenshot('phone-playlists')
    j.open('Escape', 'home')


def journey_phone_arabic(j):
    set_language(j, 'ar', phone=True)
    j.rtl = True


PHONE_TABLE = [
    ('Phone window: its minimum size fits the screen', journey_phone_window, None),
    ('Phone Movies: entered by keys on the first poster, OK plays it', journey_phone_movies, None),
    ('Phone Movies master search: typed, lengthened, shortened, emptied, typed again; a result plays',
     journey_phone_master_search, None),
    ('Phone Movies: the film played is under Recently Watched', journey_phone_recently_watched, None),
    ('Phone Playlists: opened from the playlist chip on the playlist in use, Back', journey_phone_playlists, None),
]


def thread_tops(pid, all_frames=False):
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
        frames = [f for f in t[1:] if all_frames or not f.startswith(('_', '0x', '??'))][:4 if not all_frames else 10]
        if frames and not t[0].startswith('llvmpipe'):
            tops.append(t[0] + ': ' + ' < '.join(frames))
    return '\n        '.join([''] + tops) if tops else '(none)'


def thread_states(pid):
    """Each thread of the process with its state, what it waits in (wchan) and the top of its
    kernel stack, read without stopping it."""
    lines = []
    try:
        tids = sorted(os.listdir(f'/proc/{pid}/task'), key=int)
    except OSError as e:
        return f'(/proc: {e})'
    for tid in tids:
        base = f'/proc/{pid}/task/{tid}'
        try:
            with open(base + '/comm') as f:
                name = f.read().strip()
            with open(base + '/stat') as f:
                state = f.read().rsplit(')', 1)[1].split()[0]
            with open(base + '/wchan') as f:
                wchan = f.read().strip() or '-'
        except OSError:
            continue
        try:
            with open(base + '/stack') as f:
                kernel = [re.sub(r'^\[<[0-9a-f]+>\] ', '', l.strip()).split('+')[0] for l in f][:4]
        except OSError:
            kernel = []
        lines.append(f'{name} ({tid}): {state} in {wchan}' + (' < ' + ' < '.join(kernel) if kernel else ''))
    return '\n        '.join([''] + lines) if lines else '(none)'


def record(results, failures, name, error, known):
    if error and known:
        results.append((name, f'expected failure ({known}): {error}'))
    elif error:
        results.append((name, f'FAILED: {error}'))
        failures.append(f'{name}: {error}')
    else:
        results.append((name, 'passed' + (f' (was expected to fail: {known})' if known else '')))


def run_table(j, lang, only, form='tv'):
    table = list(PHONE_TABLE) if form == 'phone' else [
        ('Live TV: a channel plays, Back, Back', journey_live, None),
        ('Movies: a poster plays, Back', journey_movies, None),
        ('Live TV: a channel plays for a minute without a reopen or a spinner', journey_live_minute, None),
        ('Movies: a film plays to its end, one OK plays it again from 00:00', journey_film_replay, None),
        ('Section picker: Live from Movies, OK plays', journey_section_picker, None),
        ('Series: series page, an episode plays', journey_series, None),
        ('Movies master search: two letters, Down, OK plays', journey_master_search, None),
        ('Movies: a held OK opens the options, they stay, nothing plays', journey_movies_hold, None),
        ('Movies master search: a held OK opens the options, nothing plays', journey_master_search_hold, None),
        ('TV Guide: search field, type, Down, pick a result, Back to home', journey_guide, None),
        ('Catch-up TV: search, Back, a past programme plays', journey_catchup, None),
        ('My Library', journey_library, None),
        ('Playlist chip: switch playlist and back', journey_playlists, None),
    ]
    if form == 'phone':
        if lang == 'ar':
            # Arabic by keys first; every other journey then runs mirrored.
            table.insert(1, ('Phone Settings: Language, Arabic', journey_phone_arabic, None))
    elif lang == 'en':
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
            j.screenshot('failed-' + name, failed=True)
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
                j.back_home(strict=False)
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
    try:
        subprocess.run(['xdotool', *args], env=dict(os.environ, DISPLAY=display), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        raise StepFailed(f'xdotool {" ".join(args)} on {display} failed: {e}') from None


# ---- the run ---------------------------------------------------------------------------------

def tail(path, lines=12):
    """The last lines of a log, for a start that failed."""
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            kept = [l.rstrip() for l in f if l.strip()][-lines:]
    except OSError as e:
        return f'(no log: {e})'
    return '\n    '.join([''] + kept) if kept else '(empty log)'


def start_xvfb(display, work, screen='1920x1080'):
    """A real X server of our own. Without a display it takes a free number itself; either way
    it is ready when it writes its number (-displayfd), so an X server that already holds the
    number is never taken for ours. It never resets (-noreset): a reset, when its last client
    leaves, drops every connection still in its set-up, so a player starting just as xdotool or
    the player before it leaves could not connect."""
    log = os.path.join(work, 'xvfb.log')
    r, w = os.pipe()
    argv = ['Xvfb'] + ([display] if display else []) + ['-displayfd', str(w), '-screen', '0', screen + 'x24',
                                                        '-nolisten', 'tcp', '-noreset']
    try:
        proc = subprocess.Popen(argv, pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(log, 'w'))
    except OSError as e:
        os.close(r)
        os.close(w)
        raise StepFailed(f'start-up: Xvfb could not be run ({e})')
    os.close(w)
    # The number and its newline come in two writes; closing the pipe between them makes
    # Xvfb fail ("Cannot write display number"), so read up to the newline.
    got, deadline = b'', time.monotonic() + 30
    while not got.endswith(b'\n') and time.monotonic() < deadline:
        ready, _, _ = select.select([r], [], [], max(deadline - time.monotonic(), 0))
        chunk = os.read(r, 64) if ready else b''
        if not chunk:
            break
        got += chunk
    os.close(r)
    number = got.decode().strip() if got.endswith(b'\n') else ''
    if not number or proc.poll() is not None:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        raise StepFailed(f'start-up: Xvfb {display or "(any free display)"} did not start '
                         f'(exit {proc.returncode}); xvfb.log:{tail(log)}')
    return proc, ':' + number


def xvfb_state(xvfb, display):
    """Whether our X server still serves its display, for a failure that may come from its loss."""
    if not xvfb:
        return ''
    if xvfb.poll() is not None:
        return f' (our Xvfb {display} ended with {xvfb.returncode})'
    if display and not os.path.exists(f'/tmp/.X11-unix/X{display.lstrip(":")}'):
        return f' (our Xvfb {display} runs, but its socket is gone)'
    return ''


def start_provider(program, work, media, port=0, extra=()):
    path = os.path.join(work, 'provider.log')
    log = open(path, 'w+')
    # Port 0: the system gives it a free port, so runs side by side never meet.
    proc = subprocess.Popen([program, '--port', str(port), '--media', media, *extra], stdout=subprocess.DEVNULL,
                            stderr=log)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        log.seek(0)
        m = re.search(r'^\[Demo\] listening on http://127\.0\.0\.1:(\d+)$', log.read(), re.M)
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
        why = 'did not say it listens within 60 s'
    else:
        why = f'ended with {proc.returncode}'
    raise StepFailed(f'start-up: the demo provider {why}; provider.log:{tail(path)}')


def make_media(root, media):
    # Films of 8 s: longer than the player's controls stay up once a film plays (5 s).
    r = subprocess.run(['bash', os.path.join(root, 'scripts', 'make_test_media.sh'), media],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                       env=dict(os.environ, OMBRIX_TEST_MEDIA_SECONDS=str(FILM_SECONDS)))
    if r.returncode != 0:
        raise StepFailed(f'start-up: the test media could not be made (exit {r.returncode}): {r.stderr[-1500:]}')


def asan_runtime(program):
    """The AddressSanitizer runtime `program` is linked to ('' for a build without one)."""
    try:
        out = subprocess.run(['ldd', program], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ''
    m = re.search(r'^\s*libasan\.so\S*\s+=>\s+(/\S+)', out, re.M)
    return m.group(1) if m else ''


def sanitized(program):
    """True for a build with AddressSanitizer (linked to its runtime)."""
    return bool(asan_runtime(program))


def keep_loaded(program=None):
    """Mesa's GL driver is unloaded when the window's display closes, before LeakSanitizer
    looks: what it keeps could then be neither named nor suppressed. Preloaded (after the
    sanitizer runtime, which must come first) it stays to the end. Only into a sanitized
    player: a release build has no leak check to serve, and the runtime preloaded into it
    hangs its first live play in PipeWire's start-up. Without a program, the system's runtime
    (a sanitized player is assumed)."""
    if program:
        runtime = asan_runtime(program)
    else:
        runtime = next(iter(sorted(p for p in glob.glob('/usr/lib/*/libasan.so.*') if os.path.isfile(p))), '')
    drivers = sorted(p for p in glob.glob('/usr/lib/*/dri/swrast_dri.so') if os.path.isfile(p))
    if not runtime or not drivers:
        return ''
    return runtime + ':' + drivers[0]


# The sound the players of this process get: the run's server (PULSE_SERVER, which
# scripts/test.sh starts) or one of our own; none at all after without_sound().
_sound = {'server': None, 'dir': None, 'off': False}
SOUND_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                            'scripts', 'sound_server.sh')


def _stop_sound():
    if _sound['dir']:
        subprocess.run(['bash', SOUND_SCRIPT, 'stop', _sound['dir']], stdout=subprocess.DEVNULL, timeout=60)
        _sound['dir'] = None


def sound_server():
    """The PulseAudio server (a null sink that keeps real time) the players play to: people
    play with sound, and then libmpv runs on the audio clock. Started once per process when
    the run gives none, private to it and stopped by its PID at the end."""
    if _sound['server'] is None:
        given = os.environ.get('PULSE_SERVER', '')
        if given:
            _sound['server'] = given
        else:
            folder = tempfile.mkdtemp(prefix='ombrix-sound.')
            r = subprocess.run(['bash', SOUND_SCRIPT, 'start', folder, str(os.getpid())],
                               capture_output=True, text=True, timeout=60)
            if r.returncode != 0 or not r.stdout.strip().startswith('unix:'):
                raise StepFailed(f'start-up: the sound server did not start: {r.stderr[-1500:]}')
            _sound.update(server=r.stdout.strip(), dir=folder)
            atexit.register(_stop_sound)
    return _sound['server']


def without_sound():
    """The players of this process get no sound device at all (no sound server, no ALSA
    device), as on a machine without one; libmpv then says so, and that is no failure."""
    global FATAL
    _sound['off'] = True
    FATAL = re.compile(FATAL_TEXT)


def player_env(home, display, port, root, program=None):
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
        # No session bus here: without an address, Qt's accessibility bridge has libdbus fork a
        # launcher from the sanitized, many-threaded process, and that child can deadlock before
        # it runs, leaving the start waiting for it for good. An address that fails at once.
        'DBUS_SESSION_BUS_ADDRESS': 'unix:path=' + home + '/.xdg-runtime/no-session-bus',
        # LeakSanitizer on: a leak of ours at exit fails the run; what the system's libraries
        # keep for the life of the process is suppressed by name in scripts/lsan.supp.
        'ASAN_OPTIONS': 'halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0',
        'LD_PRELOAD': keep_loaded(program),
        'LSAN_OPTIONS': f'suppressions={root}/scripts/lsan.supp:print_suppressions=0',
        'UBSAN_OPTIONS': 'halt_on_error=1:print_stacktrace=1',
    })
    if _sound['off']:
        # A server address that answers nothing and an ALSA configuration without devices.
        empty = os.path.join(home, 'no-sound.conf')
        open(empty, 'w').close()
        env.update({'PULSE_SERVER': 'unix:' + os.path.join(home, 'no-sound-server'), 'ALSA_CONFIG_PATH': empty})
    elif root:
        env['PULSE_SERVER'] = sound_server()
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
            raise StepFailed(f'start-up: the player ended (exit {player.proc.returncode}) before its window '
                             f'showed; it printed:{player.last_lines()}')
        time.sleep(0.2)
    raise StepFailed(f'start-up: the player window did not show within {timeout} s; it printed:{player.last_lines()}')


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
    # phone: a 720×1280 screen, where the player takes its phone layout, and the phone journeys.
    ap.add_argument('--form', choices=('tv', 'phone'), default='tv')
    # The one run with no sound device at all: the picture then keeps its own clock.
    ap.add_argument('--no-sound', action='store_true')
    args = ap.parse_args()
    if args.no_sound:
        without_sound()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, 'journey', args.lang if args.form == 'tv' else f'{args.form}-{args.lang}'))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    work = tempfile.mkdtemp(prefix=f'journey-{args.lang}.', dir=build)
    xvfb = provider = player = None
    results = []
    failures = []
    try:
        xvfb, display = start_xvfb(args.display, out, '720x1280' if args.form == 'phone' else '1920x1080')
        # The provider's test streams (made once, kept in the build tree).
        media = os.path.join(build, 'journey', f'media-{FILM_SECONDS}s')
        make_media(root, media)
        provider, port = start_provider(os.path.join(build, 'bin', 'demo_provider'), out, media)
        home = os.path.join(work, 'home')
        program = os.path.join(build, 'bin', 'ombrix_player')
        player = Player([program], player_env(home, display, port, root, program), os.path.join(out, 'player.log'))
        window = find_window(display, player)
        xdo(display, 'windowfocus', '--sync', window)
        j = Journey(player, display, window, out, rtl=False)  # Arabic comes by keys
        only = [n for n in args.only.split(',') if n]
        try:
            # Home's section tiles open their sections once the account is known.
            j.expect('home', r' tilesReady=true', timeout=180)
        except StepFailed as e:
            raise StepFailed(f'start-up: {e}; the player printed:{player.last_lines()}') from None
        j.screenshot('home')
        startup = [l for l in player.lines if FATAL.search(l)]
        if startup:
            failures.append('the player printed at start-up:\n  ' + '\n  '.join(startup[:20]))
        results, failures_table = run_table(j, args.lang, only, args.form)
        failures += failures_table
        if args.no_sound and not only and not any(NO_SOUND.search(l) for l in player.lines):
            failures.append('the run without a sound device played with sound: libmpv never said it had none')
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
        failures.append(str(e) + xvfb_state(xvfb, display if xvfb else ''))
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
