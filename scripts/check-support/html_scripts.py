#!/usr/bin/env python3
"""The inline scripts of HTML pages, written out for the JavaScript linter.

html_scripts.py OUT FILE...: for each HTML page, each <script> element that holds
its script in the page (no src) and runs as JavaScript (no type, a
JavaScript type, or "module") is written to OUT/<page>.<n>.js (classic) or
OUT/<page>.<n>.mjs (a module), n counting from 1 in the page's order, with
its text at the line and column where it stands in the page, so that what
the linter says of a line is said of the page's own line. Each file written
is printed, one a line. A page's comments hide what they hold, as the
browser reads it. A FILE is a page, or C or C++ source whose raw string
literals that hold a whole page (from "<!doctype html") are its pages, at
their lines of the source.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_text import SOURCE_SUFFIXES, TOKEN, string_content  # noqa: E402

COMMENT = re.compile(r"<!--.*?(?:-->|\Z)", re.S)
SCRIPT = re.compile(r"<script\b(?P<attributes>[^>]*)>(?P<text>.*?)</script\s*>", re.S | re.I)
ATTRIBUTE = re.compile(r"""(?P<name>[^\s=/>]+)"""
                       r"""(?:\s*=\s*(?:"(?P<double>[^"]*)"|'(?P<single>[^']*)'|(?P<bare>[^\s>]+)))?""")
# The types a browser runs as a classic script (the HTML standard's
# JavaScript MIME types, and no type at all).
CLASSIC_TYPES = {"", "text/javascript", "application/javascript", "application/ecmascript", "application/x-javascript",
                 "text/ecmascript", "text/jscript", "text/livescript"}


def attributes(text):
    """{name in lower case: value} of a start tag's attributes."""
    found = {}
    for match in ATTRIBUTE.finditer(text):
        value = match.group("double") or match.group("single") or match.group("bare") or ""
        found.setdefault(match.group("name").lower(), value)
    return found


def blanked_comments(page):
    """The page with each comment's characters but its line ends made blanks."""
    return COMMENT.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), page)


def source_pages(source):
    """The source with every character but those of its raw strings that hold
    a page made blank, line ends kept: its pages at their places."""
    kept = list(re.sub(r"[^\n]", " ", source))
    for token in TOKEN.finditer(source):
        content = string_content(token)
        if token.group(0).startswith("R") and re.match(r"\s*<!doctype html", content, re.I):
            start = token.start() + token.group(0).index("(") + 1
            kept[start:start + len(content)] = content
    return "".join(kept)


def inline_scripts(page):
    """[(suffix, text placed at its line and column)] of the page's scripts."""
    scripts = []
    for match in SCRIPT.finditer(blanked_comments(page)):
        given = attributes(match.group("attributes"))
        if "src" in given:
            continue
        kind = given.get("type", "").strip().lower()
        suffix = ".mjs" if kind == "module" else ".js" if kind in CLASSIC_TYPES else None
        if suffix is None:
            continue
        start = match.start("text")
        line_start = page.rfind("\n", 0, start) + 1
        placed = "\n" * page.count("\n", 0, start) + " " * (start - line_start) + page[start:match.end("text")]
        scripts.append((suffix, placed))
    return scripts


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: html_scripts.py OUT PAGE...")
    out = sys.argv[1]
    for page_path in sys.argv[2:]:
        with open(page_path, encoding="utf-8") as f:
            page = f.read()
        if page_path.endswith(SOURCE_SUFFIXES):
            page = source_pages(page)
        for n, (suffix, text) in enumerate(inline_scripts(page), 1):
            written = os.path.join(out, f"{page_path}.{n}{suffix}")
            os.makedirs(os.path.dirname(written), exist_ok=True)
            with open(written, "w", encoding="utf-8") as f:
                f.write(text)
            print(written)
    return 0


if __name__ == "__main__":
    sys.exit(main())
