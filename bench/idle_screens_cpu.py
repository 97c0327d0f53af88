#!/usr/bin/env python3
"""CPU and frames of the real player while a screen sits idle: home in each layout (TV, phone,
classic), settings, the guide, each section of the browser (live, movies, series, radio) with
an item focused, the player's own screen over a paused film (controls shown and hidden) and
over a live channel whose data stopped (its spinner shows), each left alone for --seconds under Xvfb with the player's default render loop.

A screen with nothing moving should draw no frames and cost next to nothing; home's hero
backdrop turns every 8 s until a minute passes without a key ("home-tv-rested" is measured
after that minute), and each turn should cost only its cross-fade. "live-radio-category" is
Live TV's "Radio" category (the demo provider's radio stations) measured from the moment its list
takes the focus (no settling time), and "zap" the Live TV list with a move every 3 s over the
whole window (each move restarts the preview). Figures,
not a pass/fail test (see docs/performance.md):

  bench/idle_screens_cpu.py --build build-bench [--seconds 30] [--only home-tv,settings,...]
                            [--display :N] [--port N] [--timeline]

--timeline also prints the frames drawn in each second of the window.

--build is a tree with ombrix_player and demo_provider built (a release tree for figures; a
sanitized one works too, slower). --display is the X server's number to start Xvfb on and
--port the demo provider's (default: free ones picked by Xvfb and the system).
Frames are counted from Qt's render-loop timing lines (QSG_RENDER_TIMING), one per frame drawn.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'journey'))
import journey as jr  # noqa: E402

FRAME = re.compile(r'syncAndRender: frame rendered|Frame rendered with')  # threaded, basic loop
TICKS = os.sysconf('SC_CLK_TCK')
SETTLE_S = 15.0  # entry transitions, first images and a focused card's breaths (10 s) settle


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime, every thread


def measure(j, seconds, settle=SETTLE_S, during=None):
    """CPU (cores) and frames per second over `seconds` after `settle`, and the frames drawn
    in each second; `during(j, until)` acts on the screen through the window (else it rests)."""
    time.sleep(settle)
    since = j.player.mark()
    before, t0 = cpu_seconds(j.player.proc.pid), time.monotonic()
    if during:
        during(j, t0 + seconds)
    time.sleep(max(0.0, t0 + seconds - time.monotonic()))
    used, wall = cpu_seconds(j.player.proc.pid) - before, time.monotonic() - t0
    per_second = [0] * int(seconds + 1)
    with j.player.cond:
        for line, stamp in zip(j.player.lines[since:], j.player.stamps[since:]):
            if FRAME.search(line) and 0 <= stamp - t0 < len(per_second):
                per_second[int(stamp - t0)] += 1
    return used / wall, sum(per_second) / wall, per_second


def to_home(j):
    j.back_home()


def to_home_rested(j):
    """Home after a minute without a key: the hero backdrop has stopped turning."""
    j.back_home()
    time.sleep(70)


def to_settings(j):
    j.home_to(20)
    j.open('Return', 'settings', r'focusId=tile-')


def to_guide(j):
    j.home_to(10)
    j.open('Return', 'EpgGuideScreen', r'zone=(rail|grid)', each=30)


def to_browser(section, tile):
    return lambda j: jr.browser(j, tile, section)


def to_radio(j):
    """Radio has no home tile: the section picker's last entry, from the Movies browser."""
    j.home_to(1)
    j.open('Return', 'BrowserScreen', r'section=movies zone=cat')
    j.open('Menu', 'BrowserScreen', r'pickerFocus=1\b')
    j.press(['Down'], 'BrowserScreen', r'pickerFocus=2\b')
    j.press(['Down'], 'BrowserScreen', r'pickerFocus=3\b')
    j.press(['Return'], 'BrowserScreen', r'section=radios')
    j.open('Return', 'BrowserScreen', r'section=radios zone=ch')


def to_live_radio_category(j):
    """Live TV's "Radio" category (the demo provider's radio stations, fifth), its list focused."""
    j.home_to(0)
    j.open('Return', 'BrowserScreen', r'view=layout section=live zone=cat')
    j.press_until('Down', 'BrowserScreen', r' catCursor=4 ')
    j.open('Return', 'BrowserScreen', r'section=live zone=ch')


def zap(j, until):
    """Through the Live TV list, one move every 3 s: Down to the list's end, then Up to its
    first channel and down again (a Down that does not move the focus turns round)."""
    key = 'Down'
    while time.monotonic() + 3 <= until:
        step = time.monotonic()
        if key == 'Up' and ' chCursor=0 ' in j.player.focus:
            key = 'Down'
        before = j.player.focus
        j.key(key)
        try:
            j.player.wait('the focus to move', lambda: j.player.focus != before, 1.0)
        except jr.StepFailed:
            key = 'Up'
            continue
        time.sleep(max(0.0, step + 3 - time.monotonic()))


def to_paused_film(j):
    """The first film of the Movies browser, paused once it shows a picture (its controls stay)."""
    jr.browser(j, 1, 'movies')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    j.key('space')
    j.player.wait('the film paused with its controls',
                  lambda: j.player.top == 'PlayerScreen' and ' playingNow=false' in j.player.focus
                  and ' controlsVisible=true' in j.player.focus, jr.STEP_TIMEOUT)


def to_live_buffering(j):
    """The first live channel with its controls hidden, then its data stops: the demo provider
    is stopped (SIGSTOP) with its connections open, and the player shows its spinner; reopens
    find the provider silent too. The provider goes on again after the measurement."""
    jr.browser(j, 0, 'live')
    since = j.player.mark()
    j.open('Return', 'PlayerScreen')
    j.plays(since)
    j.player.wait('the controls hidden', lambda: j.player.top == 'PlayerScreen'
                  and ' controlsVisible=false' in j.player.focus, jr.STEP_TIMEOUT)
    os.kill(j.provider.pid, signal.SIGSTOP)
    j.player.wait('the spinner', lambda: ' loading=true' in j.player.focus, jr.STEP_TIMEOUT)


def to_paused_film_hidden(j):
    """The paused film with its controls hidden (the first Back hides them)."""
    to_paused_film(j)
    j.leave_player_once()


# (name, home layout, way there[, settling time, what is done through the window]); screens
# other than home run on the TV layout.
SCREENS = [
    ('home-tv', 'tv', to_home),
    ('home-tv-rested', 'tv', to_home_rested),
    ('settings', 'tv', to_settings),
    ('guide', 'tv', to_guide),
    ('browser-live', 'tv', to_browser('live', 0)),
    ('browser-movies', 'tv', to_browser('movies', 1)),
    ('browser-series', 'tv', to_browser('series', 2)),
    ('browser-radio', 'tv', to_radio),
    ('live-radio-category', 'tv', to_live_radio_category, 0.0),
    ('zap', 'tv', to_browser('live', 0), 0.0, zap),
    ('player-paused', 'tv', to_paused_film),
    ('player-paused-hidden', 'tv', to_paused_film_hidden),
    ('player-buffering', 'tv', to_live_buffering, 1.0),
    ('home-phone', 'phone', to_home),
    ('home-phone-rested', 'phone', to_home_rested),
    ('home-classic', 'classic', to_home),
    ('home-classic-rested', 'classic', to_home_rested),
]


def run_layout(build, program, layout, screens, seconds, out, display_arg, port_arg, timeline):
    work = tempfile.mkdtemp(prefix='idle-bench.', dir=build)
    xvfb = provider = player = None
    results = []
    try:
        xvfb, display = jr.start_xvfb(display_arg, out)
        # Films a minute long (the journey's are 3 s): one is paused before it ends.
        media = os.path.join(build, 'bench-idle-media')
        subprocess.run(['bash', os.path.join(ROOT, 'scripts', 'make_test_media.sh'), media], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, OMBRIX_TEST_MEDIA_SECONDS='60'))
        provider, port = jr.start_provider(os.path.join(build, 'bin', 'demo_provider'), out, media, port_arg)
        home = os.path.join(work, 'home')
        # The sanitizer runtime is preloaded only into a sanitized player.
        env = jr.player_env(home, display, port, ROOT, program)
        env['OMBRIX_HOME_LAYOUT'] = layout
        env['QSG_RENDER_TIMING'] = '1'
        player = jr.Player([program], env,
                           os.path.join(out, f'player-{layout}.log'))
        window = jr.find_window(display, player)
        jr.xdo(display, 'windowfocus', '--sync', window)
        j = jr.Journey(player, display, window, out, rtl=False)
        j.expect('home', timeout=180)
        # The catalogue loads after the first home: wait for the demo provider's sections.
        time.sleep(10)
        j.provider = provider
        for name, go, *how in screens:
            go(j)
            cores, fps, per_second = measure(j, seconds, *how)
            os.kill(provider.pid, signal.SIGCONT)
            results.append((name, cores, fps))
            load = ' '.join(f'{a:.1f}' for a in os.getloadavg())
            print(f'{name:22s} {cores:5.2f} cores  {fps:5.1f} frames/s  (load {load})', flush=True)
            if timeline:
                print(f'{"":22s} frames each second: {" ".join(map(str, per_second))}', flush=True)
            j.back_home()
    finally:
        if provider and provider.poll() is None:
            os.kill(provider.pid, signal.SIGCONT)  # a run that failed while its data had stopped
        jr.stop_all(player, provider, xvfb, work)
    return results


def main():
    # Ended from outside: still stop the player, the provider and the X server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default='build-test')
    ap.add_argument('--seconds', type=float, default=30)
    ap.add_argument('--only', default='')
    ap.add_argument('--out')
    ap.add_argument('--player', help='another ombrix_player to measure (default: the build\'s)')
    ap.add_argument('--display', default='', help='X display to start Xvfb on, e.g. :95 (default: a free one)')
    ap.add_argument('--port', type=int, default=0, help='the demo provider\'s port (default: a free one)')
    ap.add_argument('--timeline', action='store_true', help='also print the frames drawn in each second')
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, 'bench-idle'))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    only = [o for o in args.only.split(',') if o]
    by_layout = {}
    for name, layout, *how in SCREENS:
        if not only or name in only:
            by_layout.setdefault(layout, []).append((name, *how))
    print(f'{"screen":22s} idle CPU over {args.seconds:.0f} s, frames drawn')
    for layout, screens in by_layout.items():
        run_layout(build, os.path.abspath(args.player or os.path.join(build, 'bin', 'ombrix_player')), layout,
                   screens, args.seconds, out, args.display, args.port, args.timeline)
    return 0


if __name__ == '__main__':
    sys.exit(main())
