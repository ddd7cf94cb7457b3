#!/usr/bin/env python3
"""Runs every command a documentation page shows, so none of them can rot.

    docs_commands_test.py --build BUILD --source SOURCE [--keep FOLDER] PAGE.md

(--keep runs the commands in FOLDER, a new one, and leaves what they wrote
there to be looked at.)

Every line of a ```sh (or ```bash) block is a command; a line ending in a
backslash goes on on the next one. Each page's commands run one after the
other, each with bash, in a fresh folder laid out like the source tree: the
source's top-level entries are linked in, `build/` holds links to everything
in BUILD (so `build/img2sound` is the built program, and what a command
writes to `build/NAME` stays in the folder), HOME is the folder (so
`~/.local` is in it too), and these inputs are there to be read:

    picture.png   the demo picture (docs/demo-picture.png)
    picture.jpg   the same picture as a JPEG (tests/docs/picture.jpg)
    sound.wav     3 s of a rising sweep and a steady tone, mono, 44.1 kHz
    song.wav      5 s of a chord, stereo, 44.1 kHz, 16-bit (made with SoX)
    song.flac     the same chord, stereo, 48 kHz, 24-bit FLAC

A command must finish with status 0 within two minutes. Every relative link
of the page (`[text](path)`, `<img src="path">`) must name a file that
exists. The conventions:

- A usage line's optional parts, in square brackets that begin with a dash
  (`[--height H]`, `[--linear | --db-range DB]`), are left out: the line
  runs with what it requires.
- `build/gridwave-studio` (without --help) is a server: it is started,
  its page fetched from the address it prints, then stopped with Ctrl+C
  (SIGINT), which must end it with status 0.
- A command that cannot run here (it installs packages, sets the whole
  project up, or runs for many minutes) says so in its comment:
  `# ... not run: WHY`. It is listed, not run.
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
import time
import urllib.request

FENCE = re.compile(r"^```(\S*)\s*$")
OPTIONAL = re.compile(r"\s*\[-[^\[\]]*\]")
NOT_RUN = re.compile(r"#.*\bnot run: *(.+)$")
URL = re.compile(r"http://\S+/")
LINK = re.compile(r"\]\(([^)\s]+)\)|\bsrc=\"([^\"]+)\"")
TIMEOUT = 120


def commands(page):
    """(line number, command) for each command of the page's sh blocks."""
    found, block, pending, start = [], False, "", 0
    with open(page, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            fence = FENCE.match(line.strip())
            if fence:
                if block:
                    block = False
                elif fence.group(1) in ("sh", "bash"):
                    block = True
                continue
            if not block:
                continue
            if not pending:
                start = number
            if line.endswith("\\"):
                pending += line[:-1] + " "
                continue
            command = (pending + line).strip()
            pending = ""
            if command and not command.startswith("#"):
                found.append((start, command))
    return found


def broken_links(page):
    """The page's relative links that name no file."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    broken = []
    for match in LINK.finditer(text):
        target = (match.group(1) or match.group(2)).split("#")[0]
        if target and not re.match(r"[a-z]+:", target):
            if not os.path.exists(os.path.join(os.path.dirname(os.path.abspath(page)), target)):
                broken.append(target)
    return broken


def required_part(command):
    while True:
        shorter = OPTIONAL.sub("", command)
        if shorter == command:
            return command
        command = shorter


def lay_out(folder, source, build):
    for entry in os.listdir(source):
        if entry not in ("build", ".git") and not entry.startswith("build-"):
            os.symlink(os.path.join(source, entry), os.path.join(folder, entry))
    os.mkdir(os.path.join(folder, "build"))
    for entry in os.listdir(build):
        os.symlink(os.path.join(build, entry), os.path.join(folder, "build", entry))
    shutil.copy(os.path.join(source, "docs", "demo-picture.png"), os.path.join(folder, "picture.png"))
    shutil.copy(os.path.join(source, "tests", "docs", "picture.jpg"), os.path.join(folder, "picture.jpg"))
    sox = [
        ["sox", "-n", "-r", "44100", "-b", "16", "-c", "1", "sound.wav", "synth", "3",
         "sine", "300-8000", "sine", "1000", "remix", "-", "gain", "-6"],
        ["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "song.wav", "synth", "5",
         "pluck", "C3", "pluck", "E3", "pluck", "G3", "remix", "1,2", "2,3", "gain", "-3"],
        ["sox", "-n", "-r", "48000", "-b", "24", "-c", "2", "song.flac", "synth", "5",
         "pluck", "C3", "pluck", "E3", "pluck", "G3", "remix", "1,2", "2,3", "gain", "-3"],
    ]
    for argv in sox:
        subprocess.run(argv, cwd=folder, check=True)


def run_server(command, folder, env):
    """Starts a server command, fetches its page, stops it with SIGINT."""
    process = subprocess.Popen(["bash", "-c", "exec " + command], cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    output = ""
    try:
        deadline = time.monotonic() + 20
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
                break
            line = process.stdout.readline()
            if not line:
                break
            output += line
            address = URL.search(line)
            if address:
                with urllib.request.urlopen(address.group(0), timeout=10) as reply:
                    page = reply.read().decode("utf-8", "replace")
                if reply.status != 200 or "<html" not in page.lower():
                    return f"{address.group(0)} answered {reply.status} without a page"
                process.send_signal(signal.SIGINT)
                status = process.wait(timeout=20)
                output += process.stdout.read()
                return None if status == 0 else f"Ctrl+C ended it with status {status}:\n{output}"
        return f"printed no address within 20 s:\n{output}"
    except Exception as e:  # a refused connection, a timeout
        return f"{e}:\n{output}"
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep", help="run in this new folder and keep it")
    parser.add_argument("page")
    args = parser.parse_args()
    build, source = os.path.abspath(args.build), os.path.abspath(args.source)
    page = os.path.relpath(os.path.abspath(args.page), source)

    failures, ran, skipped = [], 0, []
    for target in broken_links(args.page):
        failures.append(f"{page}: the link {target} names no file")
    with tempfile.TemporaryDirectory(prefix="gridwave-docs-") as scratch:
        folder = scratch
        if args.keep:
            folder = os.path.abspath(args.keep)
            os.mkdir(folder)
        lay_out(folder, source, build)
        env = dict(os.environ, HOME=folder, TMPDIR=folder)
        for number, command in commands(args.page):
            where = f"{page}:{number}"
            reason = NOT_RUN.search(command)
            if reason:
                skipped.append(f"{where}: {command}")
                continue
            command = required_part(command)
            print(f"{where}: {command}", flush=True)
            ran += 1
            if command.split()[0].endswith("build/gridwave-studio") and "--help" not in command:
                problem = run_server(command, folder, env)
                if problem:
                    failures.append(f"{where}: {command}\n  {problem}")
                continue
            try:
                result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=folder, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                failures.append(f"{where}: {command}\n  still running after {TIMEOUT} s")
                continue
            if result.returncode != 0:
                failures.append(f"{where}: {command}\n  status {result.returncode}:\n{result.stdout}")

    for line in skipped:
        print(f"not run: {line}")
    print(f"{page}: {ran} commands run, {len(skipped)} not run, {len(failures)} failed")
    for failure in failures:
        print(f"FAILED {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
