"""Lays out a benchmark game for the Python bench drivers: a fresh folder
holding the executable, font.ttf beside it, the game as "game/", the shared
measuring files (bench_timing.rb, bench_window.rb) in its app/ folder, and
any small text files the game reads (count.txt and the like). Also the
environment of a headless run and a plain HTTP/1.0 GET on 127.0.0.1."""
import os
import shutil
import socket
import tempfile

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
