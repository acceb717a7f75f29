"""What the build made, read from the build tree: the objects and their
sources (compile_commands.json), the headers each object read and the links
(build.ninja, through `ninja -t`), and the symbols of the objects (`nm`).

A target is a test tool by how it is built, never by its name: its link
takes a library built under tests/ or GoogleTest, or only test tools wait
for it (a program a test starts) and the install does not take it. A loadable module whose link takes no
library of the project runs inside another program and is none of ours to
check either.
"""
import functools
import json
import os
import re
import shlex
import subprocess
import sys

from rooms import object_place

TEST_LIBRARY = re.compile(r"(?:^|/)libg(?:test|mock)(?:_main)?\.(?:a|so)[.\d]*$")


def compile_objects(build, check):
    """[(object path, target, folder under src/, source path)] of every object
    the build compiles under src/, from its compile_commands.json."""
    commands_path = os.path.join(build, "compile_commands.json")
    try:
        with open(commands_path, encoding="utf-8") as f:
            commands = json.load(f)
    except (OSError, ValueError) as error:
        sys.exit(f"{check}: cannot read {commands_path} ({error}); configure and build first")
    objects = []
    for command in commands:
        arguments = command.get("arguments") or shlex.split(command["command"])
        if "-o" not in arguments:
            continue
        output = os.path.normpath(os.path.join(command["directory"], arguments[arguments.index("-o") + 1]))
        place = object_place(os.path.relpath(output, build))
        if place is None:
            continue
        source = os.path.normpath(os.path.join(command["directory"], command["file"]))
        objects.append((output, place[1], place[0], source))
    return objects


def build_compiler(build):
    """The C++ compiler of the build's first compile command."""
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
    except (OSError, ValueError):
        return "c++"
    for command in commands:
        arguments = command.get("arguments") or shlex.split(command["command"])
        if arguments and command["file"].endswith((".cpp", ".cc", ".cxx")):
            # A compiler launcher (ccache) runs the compiler named after it.
            return arguments[1] if os.path.basename(arguments[0]) == "ccache" and len(arguments) > 1 else arguments[0]
    return "c++"


def require_built(objects, build, check):
    if not objects:
        sys.exit(f"{check}: no objects to check in {build}; build the tree first")
    missing = [entry[0] for entry in objects if not os.path.exists(entry[0])]
    if missing:
        sys.exit(f"{check}: {len(missing)} object(s) not built yet, e.g. {missing[0]}; build the tree first")


def ninja(build, check, *arguments):
    run = subprocess.run(["ninja", "-C", build, "-t", *arguments], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{check}: ninja -t {arguments[0]} failed in {build}: {run.stderr.strip()}")
    return run.stdout


def read_dependencies(build, check):
    """{object relative to the build: [files it read, absolute]} from ninja.

    An object that takes a precompiled header reads the headers that its own
    text includes. GCC lists only those; clang lists every header the
    precompiled header was made of as well, once, and a header that both
    hold only there. So a clang build's objects leave out the headers of
    their precompiled header (clang's ends in .pch, GCC's in .gch), and take
    back those that their own files' text includes, as GCC lists them."""
    objects, current, build = {}, None, os.path.abspath(build)
    for line in ninja(build, check, "deps").splitlines():
        if not line.strip():
            current = None
        elif not line.startswith((" ", "\t")):
            current = objects.setdefault(line.split(": #deps", 1)[0], [])
        elif current is not None:
            current.append(os.path.normpath(os.path.join(build, line.strip())))
    precompiled = {name[: -len(".pch")] + ".cxx": set(read) for name, read in objects.items() if name.endswith(".pch")}
    for name, read in objects.items():
        header = next((os.path.relpath(path, build) for path in read[:1]), None)
        if header in precompiled and not name.endswith(".pch"):
            own = [path for path in read if path not in precompiled[header]]
            objects[name] = own + sorted(included_of(own, precompiled[header]))
    return objects


INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


@functools.lru_cache(maxsize=None)
def include_names(path):
    """The names a file's #include lines give, as written."""
    with open(path, encoding="utf-8", errors="replace") as text:
        return tuple(os.path.normpath(name) for name in INCLUDE_LINE.findall(text.read()))


def included_of(files, headers):
    """The headers among `headers` that the text of one of `files` (outside
    the system's folders) names in an #include line."""
    by_name = {}
    for header in headers:
        by_name.setdefault(os.path.basename(header), []).append(header)
    found = set()
    for path in files:
        if path.startswith("/usr/") or not os.path.isfile(path):
            continue
        for name in include_names(path):
            found.update(h for h in by_name.get(os.path.basename(name), ()) if h.endswith("/" + name))
    return found


def query_text(build, check, paths):
    """What `ninja -t query` prints of the paths the build's graph holds (an
    object no rule makes and no link takes is left out)."""
    run = subprocess.run(["ninja", "-C", build, "-t", "query", *paths], capture_output=True, text=True)
    if run.returncode == 0:
        return run.stdout
    if len(paths) == 1:
        if "unknown target" in run.stderr + run.stdout:
            return ""
        sys.exit(f"{check}: ninja -t query failed in {build}: {run.stderr.strip()}")
    return "".join(query_text(build, check, [path]) for path in paths)


def query(build, check, paths):
    """{path: (rule, [inputs], [outputs])} of `ninja -t query`."""
    found, current, part = {}, None, None
    text = "".join(query_text(build, check, paths[start:start + 200]) for start in range(0, len(paths), 200))
    for line in text.splitlines():
        if not line.startswith(" "):
            current = found.setdefault(line.rstrip(":"), ["", [], []])
        elif line.startswith("  input: "):
            current[0], part = line.split(": ", 1)[1], 1
        elif line.strip() == "outputs:":
            part = 2
        elif current is not None and part:
            current[part].append(line.strip().lstrip("|").strip())
    return found


class Links:
    """Each target's link as the build's Ninja graph holds it: its output,
    the rule that makes it, what it takes and what waits for it."""

    def __init__(self, build, objects, check):
        self.build, self.check = build, check
        first = {}
        for path, target, _, _ in objects:
            first.setdefault(target, os.path.relpath(path, build))
        made = query(build, check, sorted(first.values()))
        self.output_of = {}
        for target, path in first.items():
            outputs = [o for o in made.get(path, ("", [], []))[2] if not o.startswith("cmake_object_order")]
            if outputs:
                self.output_of[target] = outputs[0]
        self.links = query(build, check, sorted(set(self.output_of.values())))
        self.target_of = {output: target for target, output in self.output_of.items()}
        self.installs = install_text(build)

    def link(self, target):
        return self.links.get(self.output_of.get(target), ("", [], []))

    def installed(self, target):
        return f'{os.path.join(os.path.abspath(self.build), self.output_of[target])}"' in self.installs

    def waiting(self, target):
        """The targets that wait for the target's output."""
        return {self.target_of[o] for o in self.link(target)[2] if o in self.target_of} - {target}

    def unchecked(self):
        """The targets whose objects the checks leave alone: test tools and
        loadable modules of another program (see the overview)."""
        unchecked = set()
        for target in self.output_of:
            rule, inputs, _ = self.link(target)
            if any(i.startswith("tests/") or TEST_LIBRARY.search(i) for i in inputs):
                unchecked.add(target)
            elif "MODULE_LIBRARY_LINKER" in rule and not any(i.endswith(".a") and not i.startswith("/")
                                                             for i in inputs):
                unchecked.add(target)
        for target in self.output_of:
            waiting = self.waiting(target)
            if (target not in unchecked and waiting and waiting <= unchecked and "EXECUTABLE" in self.link(target)[0]
                    and not self.installed(target)):
                unchecked.add(target)
        return unchecked

    def build_tools(self):
        """The programs that run only while the program is built: a command
        of the build runs them, and the install does not take them."""
        programs = [t for t in self.output_of if "EXECUTABLE" in self.link(t)[0] and not self.installed(t)]
        users = {t: [o for o in self.link(t)[2] if o not in self.target_of and "/" in o] for t in programs}
        made = query(self.build, self.check, sorted({o for outputs in users.values() for o in outputs}))
        return {t for t in programs if any(made.get(o, ("",))[0] == "CUSTOM_COMMAND" for o in users[t])}


def unchecked_targets(build, objects, check):
    return Links(build, objects, check).unchecked()


def install_text(build):
    """The install rules CMake wrote (they name each file they install)."""
    text = []
    for folder, _, files in os.walk(build):
        if "cmake_install.cmake" in files:
            with open(os.path.join(folder, "cmake_install.cmake"), encoding="utf-8", errors="replace") as f:
                text.append(f.read())
    return "\n".join(text)


def symbols(paths, check, demangle=False):
    """{path: [(kind, symbol)]} of every symbol of the objects, from `nm -A`."""
    found = {}
    for start in range(0, len(paths), 200):
        run = subprocess.run(["nm", "-A"] + (["-C"] if demangle else []) + paths[start:start + 200],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{check}: nm failed: {run.stderr.strip()}")
        for line in run.stdout.splitlines():
            match = re.fullmatch(r"(.*?):(?:[0-9a-fA-F]+)?\s+([A-Za-z?-])\s+(.+)", line)
            if match:
                found.setdefault(match.group(1), []).append((match.group(2), match.group(3)))
    return found
