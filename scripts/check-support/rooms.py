"""The rooms of the tree as ARCHITECTURE.md's table "Libraries, floor by
floor" lists them: one row a library folder under src/, with its floor, the
project libraries it may link and the outside libraries it may use. The
checks read the rooms from here only, so that the table is the one list.
"""
import os
import re

TABLE_TITLE = "## Libraries, floor by floor"
# A "may link" cell of the composition: every library on a lower floor but
# those named after it.
EVERYTHING_BELOW = "everything below but "
NOTHING = ("-", "—")


class Room:
    def __init__(self, floor, folder, links, below, outside):
        self.floor = floor
        self.folder = folder  # relative to src/, ending in "/"
        self.links = links  # the "may link" names (all but these, when `below`)
        self.below = below
        self.outside = outside  # the names of the outside libraries it may use

    @property
    def library(self):
        """Its library's short name: the folder with "_" for "/"."""
        return self.folder.rstrip("/").replace("/", "_")


def cell_names(cell):
    names = [name.strip().strip("`") for name in cell.split(",")]
    return [name for name in names if name and name not in NOTHING]


def read_rooms(root, problems):
    """{folder: Room} from the table; what is wrong with it goes to `problems`."""
    path = os.path.join(root, "ARCHITECTURE.md")
    rooms = {}
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as error:
        problems.append(f"ARCHITECTURE.md: {error.strerror}")
        return rooms
    if TABLE_TITLE not in lines:
        problems.append(f"ARCHITECTURE.md: no section \"{TABLE_TITLE}\"")
        return rooms
    start = lines.index(TABLE_TITLE) + 1
    for number, line in enumerate(lines[start:], start + 1):
        if line.startswith("## "):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or not cells[0].isdigit():
            continue
        if len(cells) != 5:
            problems.append(f"ARCHITECTURE.md:{number}: a row of {len(cells)} cells, not 5 (floor, folder, what it "
                            f"is, may link, may use outside)")
            continue
        folder = cells[1].strip("`")
        cell = cells[3]
        below = cell.startswith(EVERYTHING_BELOW)
        if below:
            cell = cell[len(EVERYTHING_BELOW):]
        if folder in rooms:
            problems.append(f"ARCHITECTURE.md:{number}: a second row for {folder}")
        rooms[folder] = Room(int(cells[0]), folder, cell_names(cell), below, cell_names(cells[4]))
    return rooms


def room_of(path, rooms):
    """The room (deepest folder) that holds a path relative to src/, or None."""
    best = None
    for folder in rooms:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return rooms[best] if best else None


def links_of(room, rooms):
    """The libraries (short names) a room's row says it may link."""
    if not room.below:
        return set(room.links)
    return {other.library for other in rooms.values() if other.floor < room.floor} - set(room.links)


def reachable(room, rooms):
    """The rooms whose code a room's objects may use: itself and every room
    its row may link, directly or through theirs."""
    by_library = {other.library: other for other in rooms.values()}
    seen, stack = {room.folder}, [room]
    while stack:
        for name in links_of(stack.pop(), rooms):
            other = by_library.get(name)
            if other is not None and other.folder not in seen:
                seen.add(other.folder)
                stack.append(other)
    return {rooms[folder] for folder in seen}


OBJECT = re.compile(r"src/((?:[^/]+/)*?)CMakeFiles/([^/]+)\.dir/.+\.o")


def object_place(path):
    """(folder under src/ with "/", target) of an object path relative to the
    build, or None for an object outside src/."""
    match = OBJECT.fullmatch(path.replace(os.sep, "/"))
    return (match.group(1), match.group(2)) if match else None
