#!/usr/bin/env python3
"""The journey's own rules, without a player: a wait ends only on a screen ready for the key a
step presses next, the sanitizer's runtime goes only into a sanitized player, and the X server
a case starts keeps a client that connects while another leaves.

A small script stands in for the player and prints its trace on a timetable."""
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey as jr  # noqa: E402

SCRIPT = '''
import json, sys, time
for delay, line in json.loads(sys.argv[1]):
    time.sleep(delay)
    print(line, flush=True)
time.sleep(30)
'''


class Trace:
    """A stand-in player printing (seconds after the previous line, line) pairs."""

    def __init__(self, timetable):
        self.dir = tempfile.mkdtemp(prefix='journey-waits.')
        self.player = jr.Player([sys.executable, '-c', SCRIPT, json.dumps(timetable)], dict(os.environ),
                                os.path.join(self.dir, 'player.log'))
        self.journey = jr.Journey(self.player, display='', window='', out=self.dir, rtl=False)

    def close(self):
        self.player.proc.kill()
        self.player.proc.wait()
        self.player.reader.join(10)
        self.player.proc.stdout.close()
        self.player.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


PUSH = '[Journey] push route=BrowserScreen depth=2 top=BrowserScreen'


def browser(view, tail='section=movies zone=cat'):
    return f'[Journey] focus route=BrowserScreen node=browser-root view={view} {tail}'


class ReadinessTest(unittest.TestCase):
    def run_trace(self, timetable, route, focus):
        trace = Trace(timetable)
        try:
            started = time.monotonic()
            trace.journey.expect(route, focus)
            return trace.player.focus, time.monotonic() - started
        finally:
            trace.close()

    def test_a_wait_never_ends_on_a_line_a_loading_screen_prints(self):
        # The section and zone a step waits for show while the browser still loads; the wait
        # ends on the built layout, which takes the keys.
        cases = [
            ('loading', browser('loading')),
            ('preparing', browser('preparing')),
            ('busy', browser('busy')),
            ('the route scope', '[Journey] focus route=BrowserScreen node=route:BrowserScreen view=layout '
                                'section=movies zone=cat'),
        ]
        for name, early in cases:
            with self.subTest(name):
                focus, took = self.run_trace([(0, PUSH), (0, early), (1.0, browser('layout'))],
                                             'BrowserScreen', r'section=movies zone=cat')
                self.assertEqual(focus, browser('layout')[len('[Journey] focus '):])
                self.assertGreaterEqual(took, 0.9)

    def test_a_gate_at_work_or_a_page_that_loads_is_waited_out(self):
        cases = [
            ('EpgGuideScreen', 'node=epg-guide-root zone=grid gate=preparing', 'node=epg-guide-root zone=grid gate=ready',
             r'zone=(rail|grid)'),
            ('CatchupScreen', 'node=catchup-root zone=rail gate=indexing', 'node=catchup-root zone=rail gate=ready',
             r'zone=(rail|channels)'),
            ('SeriesDetailScreen', 'node=series-detail zone=actions loading=true',
             'node=series-detail zone=actions loading=false', None),
        ]
        for route, early, ready, focus in cases:
            with self.subTest(route):
                push = f'[Journey] push route={route} depth=2 top={route}'
                got, _ = self.run_trace([(0, push), (0, f'[Journey] focus route={route} {early}'),
                                         (1.0, f'[Journey] focus route={route} {ready}')], route, focus)
                self.assertEqual(got, f'route={route} {ready}')

    def test_what_the_step_names_itself_and_the_players_picture_are_not_held_against_it(self):
        cases = [
            ('BrowserScreen', 'node=browser-root view=loading section=movies', r'view=loading'),
            ('EpgGuideScreen', 'node=epg-guide-root zone=rail gate=indexing', r'gate=indexing'),
            ('PlayerScreen', 'node=PlayerScreen playingNow=false controlsVisible=false loading=true', None),
            ('BrowserScreen', 'node=route:BrowserScreen view=layout', r'node=route:BrowserScreen'),
        ]
        for route, line, focus in cases:
            with self.subTest(line):
                self.assertEqual(jr.unready(route, f'route={route} {line}', focus), '')

    def test_a_screen_that_stays_loading_fails_the_step_and_says_so(self):
        trace = Trace([(0, PUSH), (0, browser('loading'))])
        saved = jr.LOAD_TIMEOUT
        jr.LOAD_TIMEOUT = 1.0
        try:
            with self.assertRaises(jr.StepFailed) as failed:
                trace.journey.expect('BrowserScreen', r'section=movies zone=cat')
            self.assertIn('ready for keys', str(failed.exception))
            self.assertIn('view=loading', str(failed.exception))
        finally:
            jr.LOAD_TIMEOUT = saved
            trace.close()


class RepeatTest(unittest.TestCase):
    def test_a_second_ok_reaches_the_x_server_a_repeat_window_after_the_first_did(self):
        # The first xdotool takes long to start (a loaded machine), the second is quick: the
        # program measures the window between the two key events, so the journey must too.
        trace = Trace([(0, PUSH)])
        delivered = []
        slow = [0.6, 0.0]

        def fake_xdo(display, *args):
            time.sleep(slow.pop(0))
            delivered.append(time.monotonic())
        saved = jr.xdo
        jr.xdo = fake_xdo
        try:
            trace.journey.key('Return', 'Return')
        finally:
            jr.xdo = saved
            trace.close()
        self.assertGreaterEqual(delivered[1] - delivered[0], jr.REPEAT['Return'])


class LeavePlayerTest(unittest.TestCase):
    def test_controls_that_hide_by_themselves_while_back_is_on_its_way_take_one_back(self):
        # The controls hide by themselves just before the Back arrives, so that Back closes the
        # player: a second Back would leave the browser too.
        player = '[Journey] focus route=PlayerScreen node=PlayerScreen playingNow=true controlsVisible='
        trace = Trace([(0, '[Journey] push route=PlayerScreen depth=3 top=PlayerScreen'), (0, player + 'true'),
                       (1.0, player + 'false'), (0.5, '[Journey] pop route=PlayerScreen depth=2 top=BrowserScreen'),
                       (0, '[Journey] key Esc down -> global'), (0, browser('layout'))])
        sent = []
        saved = jr.xdo
        jr.xdo = lambda display, *args: sent.append(args[-1])
        try:
            trace.journey.expect('PlayerScreen', r'controlsVisible=true')
            trace.journey.leave_player('BrowserScreen')
        finally:
            jr.xdo = saved
            trace.close()
        self.assertEqual(sent, ['Escape'])


class ScreenshotTest(unittest.TestCase):
    def test_a_screenshot_waits_for_a_frame_that_holds_every_route_and_focus_line(self):
        # The player says a frame is drawn only for the lines it held at its sync: a frame of
        # the push alone is not the browser's screen.
        trace = Trace([(0, PUSH), (0, '[Journey] drawn n=1'), (0, browser('layout')),
                       (1.0, '[Journey] key Down down -> x'), (0, '[Journey] drawn n=2')])
        try:
            trace.journey.expect('BrowserScreen', r'section=movies zone=cat')
            started = time.monotonic()
            trace.journey.screenshot('browser')
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
        finally:
            trace.close()

    def test_a_screen_never_drawn_fails_its_screenshot_but_a_failed_steps_picture_is_taken(self):
        trace = Trace([(0, PUSH), (0, browser('layout'))])
        saved = jr.STEP_TIMEOUT
        jr.STEP_TIMEOUT = 1.0
        try:
            trace.journey.expect('BrowserScreen')
            with self.assertRaises(jr.StepFailed) as failed:
                trace.journey.screenshot('browser')
            self.assertIn('frame drawn', str(failed.exception))
            trace.journey.screenshot('failed', failed=True)
        finally:
            jr.STEP_TIMEOUT = saved
            trace.close()


class DisplayTest(unittest.TestCase):
    def test_a_client_still_connecting_when_the_last_other_one_leaves_is_served(self):
        # A player starting as xdotool (or the player before it) leaves: its connection is made
        # but its set-up not yet read. A server that resets when its last client leaves drops it.
        if not shutil.which('Xvfb') or not shutil.which('xdotool'):
            self.skipTest('no Xvfb or xdotool here')
        work = tempfile.mkdtemp(prefix='journey-display.')
        xvfb = None
        try:
            xvfb, display = jr.start_xvfb('', work, '640x480')
            path = f'/tmp/.X11-unix/X{display.lstrip(":")}'
            for attempt in range(3):
                with self.subTest(attempt=attempt), socket.socket(socket.AF_UNIX) as starting:
                    starting.connect(path)
                    subprocess.run(['xdotool', 'getdisplaygeometry'], env=dict(os.environ, DISPLAY=display),
                                   check=True, stdout=subprocess.DEVNULL, timeout=30)
                    # The set-up request: byte order, protocol 11.0, no authorisation.
                    try:
                        starting.sendall(struct.pack('<BxHHHHxx', ord('l'), 11, 0, 0, 0))
                        ready, _, _ = select.select([starting], [], [], 30)
                        reply = starting.recv(8) if ready else b''
                    except OSError as e:
                        reply = repr(e).encode()
                    self.assertEqual(reply[:1], b'\x01', f'the set-up on {display} was not accepted: {reply!r}')
        finally:
            jr.stop_all(None, None, xvfb, work)


class PreloadTest(unittest.TestCase):
    def test_the_sanitizer_runtime_goes_only_into_a_sanitized_player(self):
        if not shutil.which('gcc'):
            self.skipTest('no gcc to build the two players')
        work = tempfile.mkdtemp(prefix='journey-preload.')
        try:
            source = os.path.join(work, 'main.c')
            with open(source, 'w') as f:
                f.write('int main(void) { return 0; }\n')
            programs = {}
            for name, flags in (('release', ['-O2']), ('sanitized', ['-fsanitize=address'])):
                programs[name] = os.path.join(work, name)
                subprocess.run(['gcc', *flags, source, '-o', programs[name]], check=True)
            release = jr.player_env(os.path.join(work, 'home'), ':0', 1, work, programs['release'])
            self.assertEqual(release['LD_PRELOAD'], '')
            self.assertFalse(jr.sanitized(programs['release']))
            preload = jr.keep_loaded(programs['sanitized'])
            if not preload:
                self.skipTest("no Mesa software driver here to keep loaded")
            runtime = preload.split(':')[0]
            self.assertRegex(os.path.basename(runtime), r'^libasan\.so')
            self.assertTrue(jr.sanitized(programs['sanitized']))
            env = jr.player_env(os.path.join(work, 'home'), ':0', 1, work, programs['sanitized'])
            self.assertEqual(env['LD_PRELOAD'], preload)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    unittest.main()
