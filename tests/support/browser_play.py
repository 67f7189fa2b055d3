#!/usr/bin/env python3
"""Plays MP4 files in a headless browser and prints every presented frame,
or judges a join by the frames the browser presents of it and of its chapters.

    browser_play.py chromium|firefox WORKDIR FILE...
    browser_play.py --judge chromium|firefox WORKDIR JOINED CHAPTER...

Run it in a network namespace of its own with only the loopback device up
(browser_play.py does that itself through `unshare -n` unless told it is
inside one): the page and the files are served from 127.0.0.1 alone, so
nothing the browser tries reaches another machine.

Each file plays once at normal speed in a <video>, its sound through Web Audio
(Firefox gets a PulseAudio null sink for that). Every frame the browser
presents is drawn to a canvas and reduced to a grid of its mean colours
(requestVideoFrameCallback). Output,
one line each, tab-separated:

    frame  FILE  MEDIA_TIME  WIDTHxHEIGHT  GRID
    end    FILE  DURATION    ERROR-OR-EMPTY

With --judge, the joined file's frames are laid against each chapter's,
chapter k spanning the sum of the earlier chapters' durations onwards. A
frame of the join is right when its grid is within a few levels of one that
the chapter alone (or, by the seam, the next chapter) presented: both drop
frames when the machine is busy, and the picture drawn may already be the
next one. A chapter fails with none of its pictures shown right, the join
with more than a tenth of its pictures none of the chapters' (a decoder that
kept the first chapter's settings shows most of a chapter so), or with an
error of the element. Counts of frames shown are not judged: a busy machine
drops many.
Output, one line each:

    chapter K: SHOWN frames shown, RIGHT right, WRONG wrong; ALONE alone
    fault: WHAT              the join does not play like its chapters
    unplayable: WHAT         a chapter alone does not play: nothing to judge by
Exit status 0 when no fault was found.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

PAGE = r"""<!doctype html><meta charset=utf-8><body><canvas id=c></canvas><script>
const files = %(files)s;
const canvas = document.getElementById('c');
const context = canvas.getContext('2d', {willReadFrequently: true});
const audio = new AudioContext();
// A 16x12 grid of the picture's mean colours, two hex digits each. Not a
// hash of every pixel: Firefox converts one decoded frame to slightly other
// colours from one drawing to the next, while a picture decoded with the
// wrong settings is wrong all over.
const GRID_W = 16, GRID_H = 12;
const grid = document.createElement('canvas');
grid.width = GRID_W; grid.height = GRID_H;
const gridContext = grid.getContext('2d', {willReadFrequently: true});
function checksum(video) {
  const w = video.videoWidth, h = video.videoHeight;
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  context.drawImage(video, 0, 0, w, h);
  const data = context.getImageData(0, 0, w, h).data;
  let text = '';
  for (let gy = 0; gy < GRID_H; ++gy) {
    for (let gx = 0; gx < GRID_W; ++gx) {
      const x0 = Math.floor(gx * w / GRID_W), x1 = Math.floor((gx + 1) * w / GRID_W);
      const y0 = Math.floor(gy * h / GRID_H), y1 = Math.floor((gy + 1) * h / GRID_H);
      const sums = [0, 0, 0];
      for (let y = y0; y < y1; y += 2) {
        for (let x = x0; x < x1; x += 2) {
          const at = (y * w + x) * 4;
          sums[0] += data[at]; sums[1] += data[at + 1]; sums[2] += data[at + 2];
        }
      }
      const count = Math.ceil((y1 - y0) / 2) * Math.ceil((x1 - x0) / 2);
      for (const sum of sums) text += Math.round(sum / count).toString(16).padStart(2, '0');
    }
  }
  return text;
}
function play(file) {
  return new Promise(resolve => {
    const video = document.createElement('video');
    const frames = [];
    let done = false;
    const finish = error => {
      if (done) return;
      done = true;
      video.pause();
      resolve({file, frames, duration: video.duration, error});
    };
    const onFrame = (now, meta) => {
      if (done) return;
      frames.push([meta.mediaTime, video.videoWidth + 'x' + video.videoHeight, checksum(video)]);
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
    video.onended = () => finish('');
    video.onerror = () => finish('decode error ' + (video.error ? video.error.code + ' ' + video.error.message : ''));
    // A file that stalls is reported as stopped where it stood.
    const guard = setInterval(() => {
      if (done) { clearInterval(guard); return; }
      if (video.duration && performance.now() - started > (video.duration * 3 + 20) * 1000) {
        clearInterval(guard);
        finish('stalled at ' + video.currentTime.toFixed(3) + ' s');
      }
    }, 1000);
    const started = performance.now();
    audio.createMediaElementSource(video).connect(audio.destination);
    video.src = file;
    document.body.appendChild(video);
    video.play().catch(e => finish('play refused: ' + e));
  });
}
(async () => {
  await audio.resume();
  for (const file of files) {
    const result = await play(file);
    await fetch('/result', {method: 'POST', body: JSON.stringify(result)});
  }
  await fetch('/done', {method: 'POST', body: '{}'});
})();
</script>
"""


def serve(root, files, results, finished):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path == '/':
                body = (PAGE % {'files': json.dumps(files)}).encode()
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            path = os.path.join(root, os.path.basename(self.path))
            if not os.path.isfile(path):
                self.send_error(404)
                return
            size = os.path.getsize(path)
            start, end = 0, size - 1
            ranged = self.headers.get('Range', '').startswith('bytes=')
            if ranged:
                first, _, last = self.headers['Range'][6:].split(',')[0].partition('-')
                if first:
                    start = int(first)
                    end = min(int(last), size - 1) if last else size - 1
                else:
                    start = max(0, size - int(last))
            if start > end:
                self.send_response(416)
                self.send_header('Content-Range', 'bytes */%d' % size)
                self.end_headers()
                return
            self.send_response(206 if ranged else 200)
            self.send_header('Content-Type', 'video/mp4')
            self.send_header('Accept-Ranges', 'bytes')
            self.send_header('Content-Length', str(end - start + 1))
            if ranged:
                self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, end, size))
            self.end_headers()
            with open(path, 'rb') as f:
                f.seek(start)
                left = end - start + 1
                try:
                    while left > 0:
                        block = f.read(min(left, 1 << 16))
                        if not block:
                            break
                        self.wfile.write(block)
                        left -= len(block)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
            self.send_response(200)
            self.send_header('Content-Length', '0')
            self.end_headers()
            if self.path == '/result':
                results.append(json.loads(body))
            elif self.path == '/done':
                finished.set()

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_pulseaudio(work, env):
    """A sound server of this run alone, whose only sink discards the sound."""
    runtime = os.path.join(work, 'pulse')
    os.makedirs(runtime, exist_ok=True)
    socket_path = os.path.join(runtime, 'native')
    env.update(XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime, PULSE_SERVER='unix:' + socket_path)
    daemon = subprocess.Popen(
        ['pulseaudio', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no', '-n',
         '--load=module-native-protocol-unix socket=%s auth-anonymous=1' % socket_path,
         '--load=module-null-sink sink_name=silent', '--load=module-always-sink'],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, 'pulse.log'), 'w'),
        start_new_session=True)
    for _ in range(100):
        if os.path.exists(socket_path):
            return daemon
        if daemon.poll() is not None:
            break
        time.sleep(0.1)
    raise RuntimeError('pulseaudio did not start: ' + open(os.path.join(work, 'pulse.log')).read())


FIREFOX_PREFS = {
    'media.autoplay.default': 0,
    'media.autoplay.blocking_policy': 0,
    'browser.shell.checkDefaultBrowser': False,
    'browser.aboutwelcome.enabled': False,
    'datareporting.policy.dataSubmissionEnabled': False,
    'toolkit.telemetry.reportingpolicy.firstRun': False,
    'app.update.auto': False,
    'network.proxy.type': 0,
    'media.cubeb.backend': 'pulse',
}


def browser_command(name, profile, url):
    if name == 'chromium':
        return ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--autoplay-policy=no-user-gesture-required', '--user-data-dir=' + profile, url]
    with open(os.path.join(profile, 'user.js'), 'w') as prefs:
        for key, value in FIREFOX_PREFS.items():
            prefs.write('user_pref(%s, %s);\n' % (json.dumps(key), json.dumps(value)))
    return ['firefox-esr', '--headless', '--no-remote', '--profile', profile, url]


def stop(process):
    if process and process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def shown_alone(size, grid, pictures):
    """Whether a picture is one of `pictures`: of its size, its grid within a few levels of one's."""
    return any(size == other_size and sum(abs(a - b) for a, b in zip(grid, other)) <= 4 * len(grid)
               for other_size, other in pictures)


def judge(results, joined, chapters):
    """The verdict lines on `joined` as the join of `chapters`, and whether it is faultless."""
    lines, faults = [], []
    alone = [results[path] for path in chapters]
    for k, (path, played) in enumerate(zip(chapters, alone)):
        if played['error'] or not played['frames']:
            return ['unplayable: chapter %d (%s) alone: %s' % (k + 1, path, played['error'] or 'no frame shown')], False
    whole = results[joined]
    if whole['error']:
        faults.append('the join: %s' % whole['error'])
    due = [0.0]
    for played in alone:
        due.append(due[-1] + played['duration'])
    pictures = [[(size, bytes.fromhex(grid)) for _, size, grid in played['frames']] for played in alone]
    wrong_total = 0
    for k, played in enumerate(alone):
        in_span = [f for f in whole['frames'] if due[k] - 0.004 <= f[0] < due[k + 1] - 0.004]
        # The picture drawn may be the next frame's already: by a seam, the next chapter's.
        known = pictures[k] + (pictures[k + 1] if k + 1 < len(alone) else [])
        right = sum(1 for _, size, grid in in_span if shown_alone(size, bytes.fromhex(grid), known))
        wrong = len(in_span) - right
        wrong_total += wrong
        lines.append('chapter %d: %d frames shown, %d right, %d wrong; %d alone'
                     % (k + 1, len(in_span), right, wrong, len(played['frames'])))
        if right == 0:
            faults.append('chapter %d: none of its pictures shown right, where the chapter alone showed %d'
                          % (k + 1, len(played['frames'])))
    # A picture the chapter alone was not seen to show may have been dropped
    # there; a decoder that lost its settings shows many.
    if wrong_total > max(2, len(whole['frames']) // 10):
        faults.append('%d of the join\'s %d pictures are none the chapters alone show'
                      % (wrong_total, len(whole['frames'])))
    lines += ['fault: ' + fault for fault in faults]
    return lines, not faults


def main():
    judging = len(sys.argv) > 1 and sys.argv[1] == '--judge'
    args = sys.argv[2:] if judging else sys.argv[1:]
    if len(args) < 3 + judging or args[0] not in ('chromium', 'firefox'):
        sys.exit(__doc__)
    name, work, paths = args[0], os.path.abspath(args[1]), args[2:]
    joined, chapters = paths[0], paths[1:]
    if os.environ.get('BROWSER_PLAY_NETNS') != '1':
        # A namespace with nothing but loopback, brought up before the browser starts.
        env = dict(os.environ, BROWSER_PLAY_NETNS='1')
        inner = 'PATH="$PATH:/usr/sbin:/sbin" ip link set lo up && exec "$@"'
        sys.exit(subprocess.call(['unshare', '-n', 'sh', '-c', inner, 'sh', sys.executable] + sys.argv, env=env))
    root = os.path.join(work, 'served')
    os.makedirs(root, exist_ok=True)
    files = []
    # A chapter joined with itself is played alone once.
    paths = list(dict.fromkeys(paths)) if judging else paths
    for k, path in enumerate(paths):
        served = '%d-%s' % (k, os.path.basename(path))
        shutil.copyfile(path, os.path.join(root, served))
        files.append(served)
    results, finished = [], threading.Event()
    server = serve(root, files, results, finished)
    url = 'http://127.0.0.1:%d/' % server.server_address[1]
    env = dict(os.environ, HOME=work)
    sound = start_pulseaudio(work, env) if name == 'firefox' else None
    profile = os.path.join(work, name + '-profile')
    shutil.rmtree(profile, ignore_errors=True)
    os.makedirs(profile)
    browser = None
    try:
        browser = subprocess.Popen(browser_command(name, profile, url), env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, name + '.log'), 'w'),
                                   start_new_session=True)
        # Every file plays at normal speed; a browser that hangs is given a bound.
        finished.wait(60 + 4 * sum(max(os.path.getsize(p) / 250000, 2) for p in paths))
    finally:
        stop(browser)
        stop(sound)
        server.shutdown()
    by_file = {r['file']: r for r in results}
    if judging:
        played = {}
        for served, path in zip(files, paths):
            played[path] = by_file.get(served) or {'frames': [], 'duration': 0, 'error': 'the browser gave no result'}
        lines, faultless = judge(played, joined, chapters)
        print('\n'.join(lines))
        sys.exit(0 if faultless else 1)
    for served, path in zip(files, paths):
        result = by_file.get(served)
        if result is None:
            print('end\t%s\t0\tnot played: the browser gave no result' % path)
            continue
        for media_time, size, sum_text in result['frames']:
            print('frame\t%s\t%.6f\t%s\t%s' % (path, media_time, size, sum_text))
        print('end\t%s\t%s\t%s' % (path, result.get('duration') or 0, result.get('error') or ''))


if __name__ == '__main__':
    main()
