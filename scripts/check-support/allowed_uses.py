"""What an object of a room may use, as lists of what is allowed, read from
the build: the headers it read and the symbols it left undefined. An object
of src/platform/ (where the calls and the libraries of the machine belong)
and the objects of the targets the checks leave alone are not held to it.

Headers: every header an object read belongs to the project (the source or
the build tree), the C++ standard library, or an outside library its room's
"may use (outside)" cell names. A header no package of the machine holds
belongs to none of them.

Project headers: a header under src/ or the build tree is the project's
only for the objects of the target that builds from it: one in the folder
of the object's room or of a room its room may use (itself, what its row
may link and what theirs may), or, in the build tree, a source of the
object's own target or a file CMake writes for the target's compile (its
precompiled header). A header-only library copied into a folder that is no
room, or written into the build tree (configure_file), is no one's.

Symbols: every symbol an object leaves undefined is defined by the code of
a room its room may use (itself, what its row may link and what theirs
may), by the compiler's runtime (the C++ standard library, its unwinder and
the C library), or by an outside library its room names.
"""
import os

from outside_libraries import LIBRARIES, owners
from rooms import reachable, room_of

PLATFORM = "platform/"


def checked(objects, rooms, unchecked):
    """[(object path, target, room, source)] of the objects held to the lists."""
    held = []
    for path, target, folder, source in objects:
        room = room_of(folder, rooms)
        if room is None or folder.startswith(PLATFORM) or target in unchecked:
            continue
        held.append((path, target, room, source))
    return held


def libraries_read(root, build, dependencies, held):
    """{object relative to the build: {outside library: the first of its
    headers the object read}}; "no package of the machine" stands for the
    headers that no package holds."""
    project = (os.path.join(os.path.abspath(root), "src", ""), os.path.join(os.path.abspath(build), ""))
    paths = [os.path.relpath(path, build) for path, _, _, _ in held]
    outside = {file for path in paths for file in dependencies.get(path, ()) if not file.startswith(project)}
    owner = owners(outside)
    read = {}
    for path in paths:
        libraries = read.setdefault(path, {})
        for file in dependencies.get(path, ()):
            if not file.startswith(project):
                libraries.setdefault(owner.get(file, "no package of the machine"), file)
    return read


def header_findings(build, held, read):
    """Lines for every outside library an object read that its room does not name."""
    findings = []
    for path, target, room, _ in sorted(held, key=lambda entry: entry[0]):
        shown = os.path.relpath(path, build)
        for library, file in read.get(shown, {}).items():
            if library != "standard" and library not in room.outside:
                findings.append(f"{shown} ({target}): reads {file} of {library}, which {room.folder} does not list")
    return findings


def project_header_findings(root, build, dependencies, held, rooms, objects):
    """Lines for every header under src/ or the build tree that an object
    read and that is not its target's nor a library's its room may use."""
    src = os.path.join(os.path.abspath(root), "src", "")
    build = os.path.join(os.path.abspath(build), "")
    target_sources = {}
    for _, target, _, source in objects:
        target_sources.setdefault(target, set()).add(os.path.abspath(source))
    findings = []
    for path, target, room, source in sorted(held, key=lambda entry: entry[0]):
        shown = os.path.relpath(path, build)
        usable = {other.folder for other in reachable(room, rooms)}
        own = target_sources.get(target, set())
        for file in dependencies.get(shown, ()):
            if file.startswith(build):
                if file in own or os.path.basename(file).startswith("cmake_pch."):
                    continue
                findings.append(f"{shown} ({target}): reads {os.path.relpath(file, build)} of the build tree, "
                                f"which is no source of {target}")
            elif file.startswith(src):
                owner = room_of(os.path.relpath(file, src).replace(os.sep, "/"), rooms)
                if owner is not None and owner.folder in usable:
                    continue
                where = f"of {owner.folder}, which {room.folder} may not use" if owner else "in no room of the table"
                findings.append(f"{shown} ({target}): reads src/{os.path.relpath(file, src)}, {where}")
    return findings


def project_definers(objects, symbols_of, rooms):
    """{symbol: {folders of the rooms whose objects define it}}."""
    definers = {}
    for path, _, folder, _ in objects:
        room = room_of(folder, rooms)
        if room is None:
            continue
        for kind, symbol in symbols_of.get(path, ()):
            if kind not in "Uwv":
                definers.setdefault(symbol, set()).add(room.folder)
    return definers


def symbol_findings(build, objects, held, symbols_of, rooms, providers, kinds, read=None):
    """Lines for every undefined symbol of a held object that nothing its
    room may use defines: kinds "project" (the code of a room it may not
    use) and "outside" (an outside library it does not name, or nothing;
    the library is named when it is one of those whose headers the object
    read, `read` as libraries_read gives it)."""
    definers = project_definers(objects, symbols_of, rooms)
    findings = []
    for path, target, room, _ in held:
        usable = {other.folder for other in reachable(room, rooms)}
        for symbol in sorted({symbol for kind, symbol in symbols_of.get(path, ()) if kind == "U"}):
            owners_here = definers.get(symbol, set())
            if owners_here & usable or symbol in providers.symbols("standard"):
                continue
            if providers.definer(symbol, room.outside):
                continue
            where = f"{os.path.relpath(path, build)} ({target}): {symbol}"
            if owners_here:
                if "project" in kinds:
                    other = rooms[sorted(owners_here)[0]]
                    findings.append(f"{where}, of {other.library} (floor {other.floor}), which {room.library} "
                                    f"(floor {room.floor}) may not use")
            elif "outside" in kinds:
                candidates = (read or {}).get(os.path.relpath(path, build), {})
                library = providers.definer(symbol, [n for n in candidates if n in LIBRARIES])
                findings.append(f"{where}, of {library}, which {room.folder} does not list" if library else
                                f"{where}, which no library {room.folder} may use defines")
    return findings
