"""What an object of a room may use, as lists of what is allowed, read from
the build: the headers it read and the symbols it left undefined. An object
of src/platform/ (where the calls and the libraries of the machine belong)
and the objects of the targets the checks leave alone are not held to it.

Headers: every header an object read belongs to the project (the source or
the build tree), the C++ standard library, or an outside library its room's
"may use (outside)" cell names. A header no package of the machine holds
belongs to none of them.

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


def header_findings(root, build, dependencies, held):
    """Lines for every outside library an object read that its room does not name."""
    project = (os.path.join(os.path.abspath(root), ""), os.path.join(os.path.abspath(build), ""))
    by_path = {os.path.relpath(path, build): (target, room) for path, target, room, _ in held}
    outside = {file for path in by_path for file in dependencies.get(path, ()) if not file.startswith(project)}
    owner = owners(outside)
    findings = []
    for path, (target, room) in sorted(by_path.items()):
        reported = set()
        for file in dependencies.get(path, ()):
            if file.startswith(project):
                continue
            library = owner.get(file, "no package of the machine")
            if library == "standard" or library in room.outside or library in reported:
                continue
            reported.add(library)
            findings.append(f"{path} ({target}): reads {file} of {library}, which {room.folder} does not list")
    return findings


def undefined_symbols(held, symbols_of):
    return {path: {s for kind, s in symbols_of.get(path, ()) if kind == "U"} for path, _, _, _ in held}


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


def symbol_findings(build, objects, held, symbols_of, rooms, providers, kinds):
    """Lines for every undefined symbol of a held object that nothing its
    room may use defines: kinds "project" (the code of a room it may not
    use) and "outside" (an outside library it does not name, or nothing)."""
    definers = project_definers(objects, symbols_of, rooms)
    findings = []
    for path, target, room, _ in held:
        usable = {other.folder for other in reachable(room, rooms)}
        for symbol in sorted(undefined_symbols([(path, target, room, None)], symbols_of)[path]):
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
                library = providers.definer(symbol, [n for n in LIBRARIES if n not in room.outside])
                findings.append(f"{where}, of {library}, which {room.folder} does not list" if library else
                                f"{where}, which no library {room.folder} may use defines")
    return findings
