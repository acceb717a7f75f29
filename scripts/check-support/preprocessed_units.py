"""The units the build compiles, as the compiler sees them after the
preprocessor: each unit run through its own compile command with -E, and
its text read back through the line markers to the file and line of the
source each row came from. A macro's expansion stands on the line of its
use, so a name a macro writes, joins or quotes is read where it is used.
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

CHUNK_MARKER = re.compile(r'^#\s*(\d+)\s+"((?:[^"\\]|\\.)*)"[^\n]*(?:\n|$)', re.M)


def compile_commands(build, check):
    """{source path: its compile command entry} of the build."""
    path = os.path.join(build, "compile_commands.json")
    try:
        with open(path, encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError) as error:
        sys.exit(f"{check}: cannot read {path} ({error}); configure and build first")
    return {os.path.normpath(os.path.join(entry["directory"], entry["file"])): entry for entry in entries}


def preprocess_arguments(command):
    """The unit's compile command made to print its preprocessed text: the
    output, the compile step and a precompiled header's use dropped (its
    header is still included as text, so the macros stay the same)."""
    arguments = command.get("arguments") or shlex.split(command["command"])
    if os.path.basename(arguments[0]) == "ccache":
        arguments = arguments[1:]
    kept, i = [], 0
    while i < len(arguments):
        argument = arguments[i]
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if argument == "-Xclang" and i + 1 < len(arguments) and arguments[i + 1] == "-include-pch":
            i += 4
            continue
        if argument not in ("-c", "-MD", "-MMD", "-Winvalid-pch") and not argument.startswith("-fpch-"):
            kept.append(argument)
        i += 1
    return kept + ["-E", "-o", "-"]


def preprocessed_texts(build, sources, check, workers=4):
    """[preprocessed text] of each source, in order; exits when one fails."""
    commands = compile_commands(build, check)

    def run(source):
        arguments = preprocess_arguments(commands[source])
        done = subprocess.run(arguments, cwd=commands[source]["directory"], capture_output=True, text=True,
                              errors="replace")
        if done.returncode != 0:
            sys.exit(f"{check}: the preprocessor failed ({shlex.join(arguments)}): {done.stderr.strip()[:2000]}")
        return done.stdout
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(run, sources))


def chunks(text, root):
    """(file relative to root, its first line, text) of each stretch of a
    preprocessed text between two line markers (the marker rows left out)."""
    relative = {}
    file, line, at = None, 0, 0
    for marker in CHUNK_MARKER.finditer(text):
        if file is not None and marker.start() > at:
            yield file, line, text[at:marker.start()]
        name = marker.group(2)
        if name not in relative:
            relative[name] = os.path.relpath(os.path.normpath(name), root)
        file, line, at = relative[name], int(marker.group(1)), marker.end()
    if file is not None and at < len(text):
        yield file, line, text[at:]


def rows(text, root):
    """(file relative to root, line, row) of each row of a preprocessed text,
    the marker rows left out."""
    for file, first, chunk in chunks(text, root):
        for offset, row in enumerate(chunk.split("\n")):
            yield file, first + offset, row
