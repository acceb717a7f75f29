#!/usr/bin/env python3
"""How long the program takes to start, builds paired in one run.

Starts each given program in turn, round after round, the way the soak starts
it (a home and runtime folder of its own, a blank shop database, the soak's
page hook, one Xvfb display of the run's own), and times from the start to
the page's word that it is loaded and has the local API's port, then to the
first answer of GET /health. Each start is stopped before the next. Writes
one JSON line a start and, at the end, the median and the spread of each
program.

  bench/program_start.py --rounds 20 --folder /tmp/starts \\
      main=/tmp/main-release/src/app/vontrel new=build-release/src/app/vontrel \\
      --program-env new:MALLOC_CONF=background_thread:true
"""

import argparse
import http.client
import json
import shutil
import sys
import time
from pathlib import Path

import mixed_load_soak as soak

# How often the page's word is looked for: well below the differences measured.
READY_POLL_S = 0.002


def health_answered_s(program, started, wait_s):
    deadline = time.monotonic() + wait_s
    while time.monotonic() < deadline:
        connection = http.client.HTTPConnection("127.0.0.1", program.port, timeout=wait_s)
        try:
            connection.request("GET", "/health", headers={"x-vontrel-token": program.token})
            if connection.getresponse().status == 200:
                return time.monotonic() - started
        except (OSError, http.client.HTTPException):
            time.sleep(0.01)
        finally:
            connection.close()
    raise RuntimeError("the program never answered /health")


def one_start(build, blank_database, root, display, env):
    shop = root / "shop"
    shop.mkdir(parents=True)
    shutil.copyfile(blank_database, shop / "vontrel-0001.sqlite")
    started = time.monotonic()
    program = soak.Program(build, root, shop, display, env, READY_POLL_S)
    try:
        return program.ready_s, health_answered_s(program, started, soak.ANSWER_TIMEOUT_S)
    finally:
        program.stop()
        shutil.rmtree(root, ignore_errors=True)


def spread(values):
    values = sorted(values)
    return {"median_ms": round(1000 * values[len(values) // 2], 1), "least_ms": round(1000 * values[0], 1),
            "largest_ms": round(1000 * values[-1], 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--folder", required=True, help="a new folder for the starts")
    parser.add_argument("--program-env", action="append", metavar="PROGRAM:NAME=VALUE",
                        help="a variable the program of that name is started with (repeatable)")
    args = parser.parse_args()
    builds = [entry.partition("=")[::2] for entry in args.programs]
    if any(not name or not path for name, path in builds):
        parser.error("each program is NAME=PROGRAM")
    out = Path(args.folder).resolve()
    out.mkdir(parents=True)
    envs = {name: {} for name, _ in builds}
    for entry in args.program_env or []:
        name, sep, assignment = entry.partition(":")
        if not sep or name not in envs:
            parser.error(f"not PROGRAM:NAME=VALUE of a named program: {entry}")
        envs[name].update(soak.program_environment([assignment]))
    display = soak.Xvfb()
    times = {name: {"ready": [], "health": []} for name, _ in builds}
    try:
        with open(out / "starts.jsonl", "w") as lines:
            for round_number in range(args.rounds):
                for name, path in builds:
                    blank = Path(path).resolve().parent.parent / "localdb" / "blank_database.sqlite"
                    ready, health = one_start(path, blank, out / f"{name}-{round_number}", display.name, envs[name])
                    times[name]["ready"].append(ready)
                    times[name]["health"].append(health)
                    line = {"round": round_number, "program": name, "ready_s": round(ready, 4),
                            "health_s": round(health, 4)}
                    lines.write(json.dumps(line) + "\n")
                    lines.flush()
    finally:
        display.stop()
    summary = {name: {kind: spread(values) for kind, values in kinds.items()} for name, kinds in times.items()}
    (out / "summary.json").write_text(json.dumps(summary, indent=2) + "\n")
    print(json.dumps(summary, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
