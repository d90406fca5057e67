#!/usr/bin/env python3
"""Exports the manual with the real executable and opens docs/docs.html in
headless Chromium: the style sheet applies, every contents link reaches an
element with its id, no id is used twice, and example code shows as written.

Usage: docs_page_check.py QUOVANT_BIN BUILD_DIR FIXTURES [SCREENSHOT]
"""
import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service


def main():
    binary, build_dir, fixtures = sys.argv[1:4]
    screenshot = sys.argv[4] if len(sys.argv) > 4 else None
    work = tempfile.mkdtemp(prefix="quovant-docs-page-")
    try:
        shutil.copy(binary, os.path.join(work, "quovant"))
        shutil.copy(os.path.join(build_dir, "font.ttf"), work)
        shutil.copytree(os.path.join(build_dir, "docs"), os.path.join(work, "docs"))
        shutil.copytree(os.path.join(fixtures, "docs_export"), os.path.join(work, "mygame"))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        run = subprocess.run([os.path.join(work, "quovant")], cwd=work, env=env,
                             capture_output=True, text=True, timeout=60)
        page = os.path.join(work, "docs", "docs.html")
        if run.returncode != 0 or not os.path.exists(page):
            print(run.stdout, run.stderr)
            print("FAIL: the export did not write docs/docs.html")
            return 1

        options = Options()
        for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1280,900"):
            options.add_argument(arg)
        options.binary_location = "/usr/bin/chromium"
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        failures = []
        try:
            driver.get("file://" + page)
            if driver.title != "Quovant ZUB Documentation":
                failures.append("title: %r" % driver.title)
            position = driver.execute_script(
                "return getComputedStyle(document.getElementById('table-of-contents')).position")
            if position != "fixed":
                failures.append("docs.css not applied (position %r)" % position)
            links = driver.execute_script("""
                const out = [];
                for (const a of document.querySelectorAll('#table-of-contents a')) {
                  const href = a.getAttribute('href');
                  const id = decodeURIComponent(href.slice(1));
                  out.push([href, href.startsWith('#') && document.getElementById(id) !== null]);
                }
                return out;""")
            broken = [href for href, ok in links if not ok]
            # One id for one heading: a repeated id sends its contents link
            # to the first heading that has it.
            repeated = driver.execute_script("""
                const seen = new Set(), repeated = [];
                for (const e of document.querySelectorAll('[id]')) {
                  if (seen.has(e.id)) repeated.push(e.id);
                  seen.add(e.id);
                }
                return repeated;""")
            if repeated:
                failures.append("ids used more than once: %s" % repeated[:10])
            if len(links) < 50:
                failures.append("only %d contents links" % len(links))
            if broken:
                failures.append("contents links without a target: %s" % broken[:10])
            code = driver.execute_script(
                "return Array.from(document.querySelectorAll('pre code')).map(c => c.textContent).join('\\n')")
            if "args.outputs.sprites << { x: 100, y: 100" not in code:
                failures.append("example code not shown as written")
            if screenshot:
                driver.save_screenshot(screenshot)
        finally:
            driver.quit()
        for f in failures:
            print("FAIL: " + f)
        print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
