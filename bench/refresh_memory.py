#!/usr/bin/env python3
"""Peak memory of the real player through an M3U playlist's first load and its Refresh (the
playlists screen's "reload" on the playlist in use), under Xvfb against the demo provider
serving a generated playlist (--entries, default 1,000,000). Figures, not a pass/fail test (see
docs/performance.md):

  bench/refresh_memory.py --build build-bench [--entries N] [--changed] [--player PROGRAM]

The first load's peak is the process's VmHWM once the load settled; the peak is then reset
(/proc/PID/clear_refs) and the Refresh's is read the same way. --changed replaces the served
playlist before the Refresh (another generator seed: the same size, other entries), so the
Refresh writes catalog.db again; without it the Refresh fetches the same bytes.
A load has ended when the player's CPU stays under --idle-cores for --quiet seconds after it
was busy; the resident set and the CPU of each half second go to rss-first-load.txt and
rss-refresh.txt in --out. Each phase also prints the CPU-seconds it took, the frames the render
loop drew (Qt's render timing lines) and the CPU of the player's threads grouped by name
(llvmpipe-* together; "ended" is threads that ended during the phase, the loader's pool).
"""
import argparse
import collections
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

TICKS = os.sysconf('SC_CLK_TCK')
WRITTEN = re.compile(r'\[CatalogDB\] \d+ rows written')
FRAME = re.compile(r'syncAndRender: frame rendered|Frame rendered with')  # threaded, basic loop


def status_kb(pid, field):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_cpu(pid):
    """CPU-seconds of each live thread, by thread id: (name, seconds)."""
    found = {}
    for tid in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{tid}/stat') as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index('(') + 1:text.rindex(')')]
        fields = text.rsplit(')', 1)[1].split()
        found[tid] = (name, (int(fields[11]) + int(fields[12])) / TICKS)
    return found


class Phase:
    """CPU-seconds, frames drawn and CPU by thread name from its start to `end()`."""

    def __init__(self, player):
        self.player, self.pid = player, player.proc.pid
        self.cpu, self.threads, self.mark = cpu_seconds(self.pid), thread_cpu(self.pid), player.mark()

    def end(self):
        used = cpu_seconds(self.pid) - self.cpu
        now = thread_cpu(self.pid)
        groups = collections.Counter()
        for tid, (name, secs) in now.items():
            groups[re.sub(r'-\d+$', '-*', name)] += secs - self.threads.get(tid, (name, 0.0))[1]
        groups['ended'] = used - sum(groups.values())
        with self.player.cond:
            frames = sum(1 for line in self.player.lines[self.mark:] if FRAME.search(line))
        top = ', '.join(f'{name} {secs:.1f}' for name, secs in groups.most_common() if secs >= 0.1)
        return f'{used:.1f} CPU-s, {frames} frames drawn ({top})'


def wait_load(pid, idle_cores, quiet, timeout=900, trace=None, written=None):
    """Waits until the player was busy (over 1 core for a second, or `written()` is true: the
    catalogue was written, which on a busy machine may come without a busy second) and then
    stayed under `idle_cores` for `quiet` seconds; returns the seconds from the call to the
    last busy second. `trace`, a file, gets one line per look: seconds, resident MiB, cores."""
    start = time.monotonic()
    busy_seen = False
    last_busy = start
    calm_since = None
    before, t0 = cpu_seconds(pid), time.monotonic()
    while time.monotonic() - start < timeout:
        time.sleep(0.5)
        now_cpu, now = cpu_seconds(pid), time.monotonic()
        rate = (now_cpu - before) / (now - t0)
        before, t0 = now_cpu, now
        if trace:
            trace.write(f'{now - start:.1f} {status_kb(pid, "VmRSS") / 1024:.0f} {rate:.2f}\n')
        if rate > 1.0 or (written and written()):
            busy_seen = True
        if rate >= idle_cores or not busy_seen:
            last_busy, calm_since = now, None
            continue
        calm_since = calm_since or now
        if now - calm_since >= quiet:
            return last_busy - start
    raise jr.StepFailed(f'the load did not settle within {timeout} s')


def wrote(player, since):
    """True once the player logged a catalogue write after log line `since`."""
    with player.cond:
        return any(WRITTEN.search(line) for line in player.lines[since:])


def generate(entries, path, seed_shift=0):
    """The shared generator's playlist; seed_shift > 0 drops that many entries first, so a
    playlist of the same shape but other contents (a changed Refresh) comes out."""
    gen = os.path.join(ROOT, '..', 'shared', 'data', 'gen_m3u.py')
    subprocess.run([sys.executable, gen, str(entries + seed_shift), path + '.tmp'], check=True,
                   stdout=subprocess.DEVNULL)
    if seed_shift:
        with open(path + '.tmp', 'rb') as src, open(path + '.cut', 'wb') as out:
            dropped = 0
            for line in src:
                if line.startswith(b'#EXTINF') and dropped < seed_shift:
                    dropped += 1
                    next(src, None)  # its URL line
                    continue
                out.write(line)
        os.replace(path + '.cut', path + '.tmp')
    os.replace(path + '.tmp', path)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default='build-bench')
    ap.add_argument('--player', help='another ombrix_player to measure (default: the build\'s)')
    ap.add_argument('--entries', type=int, default=1000000)
    ap.add_argument('--changed', action='store_true')
    ap.add_argument('--idle-cores', type=float, default=0.6)
    ap.add_argument('--quiet', type=float, default=6)
    ap.add_argument('--out')
    ap.add_argument('--env', action='append', default=[], metavar='NAME=VALUE',
                    help='more environment for the player (e.g. a heap profiler\'s LD_PRELOAD)')
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.abspath(args.player or os.path.join(build, 'bin', 'ombrix_player'))
    out = os.path.abspath(args.out or os.path.join(build, 'bench-refresh-memory'))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    work = tempfile.mkdtemp(prefix='refresh-bench.', dir=build)
    playlist = os.path.join(work, 'playlist.m3u')
    generate(args.entries, playlist)
    xvfb = provider = player = None
    try:
        xvfb, display = jr.start_xvfb('', out)
        media = os.path.join(build, 'bench-refresh-media')
        subprocess.run(['bash', os.path.join(ROOT, 'scripts', 'make_test_media.sh'), media], check=True,
                       stdout=subprocess.DEVNULL)
        log = open(os.path.join(out, 'provider.log'), 'w+')
        provider = subprocess.Popen([os.path.join(build, 'bin', 'demo_provider'), '--port', '0', '--media', media,
                                     '--m3u', playlist], stdout=subprocess.DEVNULL, stderr=log)
        port = None
        for _ in range(600):
            log.seek(0)
            text = log.read()
            if 'listening on http://127.0.0.1:' in text:
                port = int(text.split('listening on http://127.0.0.1:')[1].split()[0])
                break
            time.sleep(0.1)
        if port is None:
            raise jr.StepFailed('the demo provider did not start')
        env = jr.player_env(os.path.join(work, 'home'), display, port, ROOT, program)
        env['QSG_RENDER_TIMING'] = '1'
        if not jr.sanitized(program):
            for name in ('LD_PRELOAD', 'ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS'):
                env.pop(name, None)
        env.update(item.split('=', 1) for item in args.env)
        started = time.monotonic()
        player = jr.Player([program], env, os.path.join(out, 'player.log'))
        phases = open(os.path.join(out, 'phases.txt'), 'w', buffering=1)  # seconds from the player's start
        pid = player.proc.pid
        window = jr.find_window(display, player)
        jr.xdo(display, 'windowfocus', '--sync', window)
        j = jr.Journey(player, display, window, out, rtl=False)
        j.expect('home', timeout=300)
        phase = Phase(player)
        phases.write(f'first-load {time.monotonic() - started:.1f}\n')
        with open(os.path.join(out, 'rss-first-load.txt'), 'w') as trace:
            first_s = wait_load(pid, args.idle_cores, args.quiet, trace=trace, written=lambda: wrote(player, 0))
        first_cpu = phase.end()
        phases.write(f'settled {time.monotonic() - started:.1f}\n')
        first_peak = status_kb(pid, 'VmHWM')
        settled = status_kb(pid, 'VmRSS')
        if os.environ.get('OMBRIX_REFRESH_SMAPS'):
            shutil.copy(f'/proc/{pid}/smaps', os.path.join(out, 'smaps-after-load'))
        print(f'first load: {first_s:.1f} s, peak {first_peak / 1024:.0f} MiB, resident after it '
              f'{settled / 1024:.0f} MiB (load {os.getloadavg()[0]:.1f}); {first_cpu}', flush=True)
        if args.changed:
            generate(args.entries, playlist, seed_shift=1000)
        # The Refresh: the playlists screen opens on the playlist in use; its sheet's reload.
        j.home_to(22)
        j.open('Return', 'playlists', r'focusId=card:\d')
        j.open('Return', 'playlist-sheet')
        j.seek('playlist-sheet', r'focusId=playlist-sheet-reload', ['Down', 'Up'])
        j.open('Return', 'tovra-confirm')
        j.seek('tovra-confirm', r'focusId=confirm', ['Right', 'Left'])
        before_refresh = status_kb(pid, 'VmRSS')
        with open(f'/proc/{pid}/clear_refs', 'w') as f:
            f.write('5')
        phase = Phase(player)
        phases.write(f'refresh {time.monotonic() - started:.1f}\n')
        j.key('Return')
        with open(os.path.join(out, 'rss-refresh.txt'), 'w') as trace:
            refresh_s = wait_load(pid, args.idle_cores, args.quiet, trace=trace,
                                  written=lambda: wrote(player, phase.mark))
        refresh_cpu = phase.end()
        phases.write(f'settled {time.monotonic() - started:.1f}\n')
        phases.close()
        refresh_peak = status_kb(pid, 'VmHWM')
        print(f'refresh ({"changed" if args.changed else "unchanged"}): {refresh_s:.1f} s, peak '
              f'{refresh_peak / 1024:.0f} MiB (resident before it {before_refresh / 1024:.0f} MiB), '
              f'{(refresh_peak - first_peak) / 1024:+.0f} MiB against the first load (load {os.getloadavg()[0]:.1f}); {refresh_cpu}',
              flush=True)
    finally:
        jr.stop_all(player, provider, xvfb, work)
    return 0


if __name__ == '__main__':
    sys.exit(main())
