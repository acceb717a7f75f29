#!/usr/bin/env python3
"""A bill's save through the till's shared connection, builds paired in one run.

Makes one shop file per journal mode with the first build's shop_save_driver
(WAL and "delete", of the given size), gives each build a copy of it, then
round after round runs each build's driver on its copy in turns (the order
swapped every round, so that neither arm always goes first): each run starts
as the till does, times the given number of saves one by one and prints their
median and 10th percentile. Writes one JSON line a run and, at the end, for
each journal mode the median over the rounds of each build's medians, their
spread (the lowest and highest round), the median of the rounds' ratios (each
build over the first), and the same of the 10th percentiles, which the
machine's other load moves least. One driver given under two names (two
copies of the file) shows what the pairing itself leaves. The folder is the
caller's; the files are removed at the end.

  bench/shop_save_pairs.py --folder $TMPDIR/saves --rounds 9 --saves 2000 \\
      main=../main/build-bench/bench/shop_save_driver new=build-bench/bench/shop_save_driver \\
      again=build-bench/bench/shop_save_driver
"""

import argparse
import json
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

# Each driver run's limit: a start on a file the build has not seen before
# checks the whole file, outside the timing.
RUN_LIMIT_S = 600


def run_driver(driver, *args):
    done = subprocess.run([str(driver), *args], capture_output=True, text=True, timeout=RUN_LIMIT_S, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{driver} {' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--folder", type=Path, required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--saves", type=int, default=2000)
    parser.add_argument("--mib", type=int, default=256, help="the shop file's size")
    parser.add_argument("--modes", default="wal,delete")
    parser.add_argument("builds", nargs="+", help="name=path of a shop_save_driver")
    options = parser.parse_args()
    builds = [tuple(build.split("=", 1)) for build in options.builds]
    if len(builds) < 2 or any(len(build) != 2 for build in builds):
        parser.error("give two or more builds as name=path")
    options.folder.mkdir(parents=True, exist_ok=False)
    summary = {}
    try:
        for mode in options.modes.split(","):
            seed = options.folder / f"seed-{mode}"
            seed.mkdir()
            run_driver(builds[0][1], "make", str(seed), mode, str(options.mib))
            for name, _ in builds:
                shutil.copytree(seed, options.folder / f"{mode}-{name}")
            shutil.rmtree(seed)
            medians = {name: [] for name, _ in builds}
            fastest = {name: [] for name, _ in builds}
            for round_number in range(options.rounds):
                order = builds if round_number % 2 == 0 else list(reversed(builds))
                for name, driver in order:
                    line = json.loads(run_driver(driver, "save", str(options.folder / f"{mode}-{name}"),
                                                 str(options.saves)))
                    line.update(mode=mode, build=name, round=round_number)
                    print(json.dumps(line), flush=True)
                    medians[name].append(line["median_us"])
                    fastest[name].append(line["p10_us"])
            first = builds[0][0]
            summary[mode] = {
                name: {
                    "median_us": statistics.median(values),
                    "lowest_us": min(values),
                    "highest_us": max(values),
                    "to_" + first: statistics.median(value / base for value, base in zip(values, medians[first])),
                    "p10_us": statistics.median(fastest[name]),
                    "p10_to_" + first: statistics.median(
                        value / base for value, base in zip(fastest[name], fastest[first])),
                }
                for name, values in medians.items()
            }
    finally:
        shutil.rmtree(options.folder, ignore_errors=True)
    print(json.dumps({"summary": summary, "saves_a_run": options.saves, "rounds": options.rounds,
                      "file_mib": options.mib}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
