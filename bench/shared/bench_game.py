"""Lays out a benchmark game for the Python bench drivers: a fresh folder
holding the executable, font.ttf beside it, the game as "game/", the shared
measuring files (bench_timing.rb, bench_window.rb) in its app/ folder, and
any small text files the game reads (count.txt and the like). Also the
environment of a headless run, a plain HTTP/1.0 GET on 127.0.0.1, a free
port, the machine's load, a busy process per core, a process's CPU time and
memory, a run watched for its peak memory, a game that serves on a port of
its own, a socket that has sent its request, and the executables and
options of a driver's command line."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SHARED = os.path.dirname(os.path.abspath(__file__))


def bench_game_dir(exe, game, texts=None, prefix="quovant-bench-"):
    d = tempfile.mkdtemp(prefix=prefix)
    shutil.copy(exe, d)
    shutil.copy(os.path.join(os.path.dirname(exe), "font.ttf"), d)
    shutil.copytree(game, os.path.join(d, "game"))
    for shared in ("bench_timing.rb", "bench_window.rb"):
        shutil.copy(os.path.join(SHARED, shared), os.path.join(d, "game", "app"))
    for name, text in (texts or {}).items():
        with open(os.path.join(d, "game", name), "w") as f:
            f.write(text)
    return d


def headless_env():
    """The environment of a run without a window or a sound card."""
    env = dict(os.environ)
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    return env


def http_get(port, path, timeout=5.0):
    """The whole answer to one GET of path (bytes) on 127.0.0.1:port, read
    until the server closes; raises OSError when the exchange fails."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(b"GET " + path + b" HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk
    finally:
        s.close()


def asking_socket(port, source, request, receive_buffer=0):
    """A socket from the loopback address source to 127.0.0.1:port that has
    sent request (bytes) and then reads without blocking, or None when that
    failed; receive_buffer (bytes) fixes the size of its receive buffer."""
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    try:
        s.bind((source, 0))
        s.settimeout(5.0)
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        s.setblocking(False)
    except OSError:
        s.close()
        return None
    return s


def free_port():
    """A loopback port that was free a moment ago."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def executables_and_options(argv, defaults):
    """A driver's command line: the executables (absolute paths) and the
    value of each option, "--name VALUE", read with the type of its default
    in defaults (name -> default)."""
    values = dict(defaults)
    exes = []
    args = list(argv)
    while args:
        a = args.pop(0)
        name = a[2:] if a.startswith("--") else None
        if name in values and args:
            values[name] = type(defaults[name])(args.pop(0))
        else:
            exes.append(os.path.abspath(a))
    return exes, values


def load_average():
    """The 1, 5 and 15 minute load averages as one text."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Busy:
    """One process per core spinning for as long as the block runs."""

    def __enter__(self):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                      for _ in range(os.cpu_count() or 1)]
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def cpu_seconds(pid):
    """User and system CPU seconds a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, field):
    """A kB field of /proc/<pid>/status (VmRSS, VmHWM); None once the
    process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_watching_peak(cmd, cwd, env, out, err, seconds):
    """Runs cmd to its end (killed after seconds) and answers its peak
    memory in kB, read from the kernel's high-water mark while it runs."""
    peak = 0
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=err)
    deadline = time.monotonic() + seconds
    while proc.poll() is None:
        if time.monotonic() > deadline:
            proc.kill()
            break
        peak = max(peak, status_kb(proc.pid, "VmHWM") or 0)
        time.sleep(0.2)
    proc.wait()
    return peak


class ServingGame:
    """A benchmark game run headless that serves on a port of its own:
    config(port) is the text of its config.txt; it is up once a GET of
    ready_path is answered."""

    def __init__(self, exe, game, config, prefix, ready_path=b"/ready"):
        self.port = free_port()
        self.dir = bench_game_dir(exe, game, {"config.txt": config(self.port)}, prefix)
        self.out = open(os.path.join(self.dir, "out.txt"), "w")
        self.proc = subprocess.Popen(["./quovant", "game"], cwd=self.dir, env=headless_env(), stdout=self.out,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while True:
            try:
                if http_get(self.port, ready_path, 1.0).startswith(b"HTTP/"):
                    return
            except OSError:
                pass
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the game did not start serving; see " + self.dir)
            time.sleep(0.1)

    def rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return -1.0

    def stop(self, quit_path):
        """Asks for quit_path (the game ends its run there), waits for the
        run, removes the folder and returns what the game printed."""
        try:
            http_get(self.port, quit_path, 10.0)
        except OSError:
            pass
        self.proc.wait(timeout=60)
        self.out.close()
        with open(os.path.join(self.dir, "out.txt")) as f:
            text = f.read()
        shutil.rmtree(self.dir)
        return text
