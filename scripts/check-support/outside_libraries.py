"""The outside libraries a room may name in its "may use (outside)" cell, and
what each is on this machine: the Debian packages that hold its headers and
shared libraries. Which room may use which stays in ARCHITECTURE.md; here
only what a name means, so that a header an object read or a symbol it left
undefined can be told apart by the library it belongs to.

The C++ standard library, with the C library, the kernel's headers and the
compiler's own, is allowed everywhere: it is the packages that hold the
compiler's headers, and its symbols are those the compiler's runtime
libraries define (what of them reaches files, processes and the environment
each check forbids on its own).
"""
import os
import re
import subprocess

# {name in the table: Debian packages (patterns) of its headers and libraries}
LIBRARIES = {
    "nlohmann_json": ["nlohmann-json3-dev"],
    "fmt": ["libfmt-dev"],
    "ICU": ["libicu-dev"],
    "OpenSSL": ["libssl-dev"],
    "Boost": [r"libboost[\d.]*-dev"],
    "libcurl": [r"libcurl4-\w+-dev"],
    "SQLite": ["libsqlite3-dev"],
    "pugixml": ["libpugixml-dev"],
    "Expat": ["libexpat1-dev"],
    "date": ["libhowardhinnant-date-dev"],
    "libssh": ["libssh-dev"],
    "libzip": ["libzip-dev"],
    "zlib": ["zlib1g-dev"],
    "XZ": ["liblzma-dev"],
    "Zstandard": ["libzstd-dev"],
    "Brotli": ["libbrotli-dev"],
    "Firebird": ["firebird-dev"],
    "CUPS": ["libcups2-dev"],
    "PC/SC": ["libpcsclite-dev"],
    "Fontconfig": ["libfontconfig-dev"],
    # GLib with GObject and GIO, which its one package holds.
    "GLib": [r"libglib2\.0-dev"],
    # With the libraries its headers include.
    "GTK": ["libgtk-3-dev", r"libatk1\.0-dev", "libcairo2-dev", r"libgdk-pixbuf-2\.0-dev", "libharfbuzz-dev",
            r"libpango1\.0-dev"],
    "WebKitGTK": [r"libwebkit2gtk-[\d.]+-dev", r"libsoup-[\d.]+-dev"],
    "JavaScriptCore": [r"libjavascriptcoregtk-[\d.]+-dev"],
    "X11": ["libx11-dev", "libxrandr-dev", "libxrender-dev", "x11proto-dev"],
}
# GCC's own headers (stddef.h, stdarg.h...) are libgcc's; clang's, its libclang-common.
STANDARD_PACKAGES = re.compile(r"libstdc\+\+-\d+-dev|libgcc-\d+-dev|libclang-common-\d+-dev|libc6-dev|linux-libc-dev")
# The compiler's runtime: the C++ standard library, its unwinder and the C library.
RUNTIME_FILES = ("libstdc++.so", "libgcc_s.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2")
# Defined by the linker in every program.
LINKER_SYMBOLS = {"__dso_handle", "_GLOBAL_OFFSET_TABLE_", "__ehdr_start"}


def package_name(owner):
    """"libfoo-dev:amd64" -> "libfoo-dev"."""
    return owner.split(":", 1)[0].strip()


def library_of_package(package):
    """The name in LIBRARIES of a Debian package, "standard" or None."""
    if STANDARD_PACKAGES.fullmatch(package):
        return "standard"
    for name, patterns in LIBRARIES.items():
        if any(re.fullmatch(pattern, package) for pattern in patterns):
            return name
    return None


def owners(paths):
    """{path: the library name of its package ("standard", a LIBRARIES name,
    or "package <name>" for a package none of them holds)}; a path no
    package holds is left out."""
    found = {}
    paths = sorted(paths)
    for start in range(0, len(paths), 500):
        run = subprocess.run(["dpkg-query", "-S", *paths[start:start + 500]], capture_output=True, text=True)
        for line in run.stdout.splitlines():
            packages, _, path = line.partition(": ")
            package = package_name(packages.split(",")[0])
            found[path] = library_of_package(package) or f"package {package}"
    return found


def installed_packages():
    run = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\\n"], capture_output=True, text=True)
    return run.stdout.split()


def dynamic_symbols(files):
    """The names (without versions) of every symbol the shared libraries define."""
    names = set()
    files = sorted({os.path.realpath(f) for f in files if os.path.exists(f)})
    if files:
        run = subprocess.run(["nm", "-D", "--defined-only", *files], capture_output=True, text=True)
        for line in run.stdout.splitlines():
            parts = line.split()
            if len(parts) >= 2 and not line.endswith(":"):
                names.add(parts[-1].split("@", 1)[0])
    return names


class Providers:
    """The symbols each outside library defines, read once a library is asked for."""

    def __init__(self, compiler):
        self.compiler = compiler
        self.library_of = None
        self.defined = {}

    def library_files(self, name):
        if self.library_of is None:
            self.library_of = {package: library_of_package(package) for package in installed_packages()}
        packages = [package for package, library in self.library_of.items() if library == name]
        if not packages:
            return []
        run = subprocess.run(["dpkg-query", "-L", *packages], capture_output=True, text=True)
        return [path for path in run.stdout.split("\n") if re.search(r"\.so(\.[\d.]+)?$", path)]

    def runtime_files(self):
        files = []
        for name in RUNTIME_FILES:
            run = subprocess.run([self.compiler, f"-print-file-name={name}"], capture_output=True, text=True)
            path = run.stdout.strip()
            if os.path.isabs(path):
                files.append(path)
        return files

    def symbols(self, name):
        """The symbols of a library name, or of the runtime ("standard")."""
        if name not in self.defined:
            files = self.runtime_files() if name == "standard" else self.library_files(name)
            self.defined[name] = dynamic_symbols(files) | (LINKER_SYMBOLS if name == "standard" else set())
        return self.defined[name]

    def definer(self, symbol, names):
        """The first of the names whose library defines the symbol, or None."""
        return next((name for name in names if symbol in self.symbols(name)), None)
