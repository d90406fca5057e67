"""Lays out a benchmark game for the Python bench drivers: a fresh folder
holding the executable, font.ttf beside it, the game as "game/", the shared
measuring files (bench_timing.rb, bench_window.rb) in its app/ folder, and
any small text files the game reads (count.txt and the like)."""
import os
import shutil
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
