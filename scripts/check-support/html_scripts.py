#!/usr/bin/env python3
"""The inline scripts of HTML pages, written out for the JavaScript linter.

html_scripts.py OUT PAGE...: for each page, each <script> element that holds
its script in the page (no src) and runs as JavaScript (no type, a
JavaScript type, or "module") is written to OUT/<page>.<n>.js (classic) or
OUT/<page>.<n>.mjs (a module), n counting from 1 in the page's order, with
its text at the line and column where it stands in the page, so that what
the linter says of a line is said of the page's own line. Each file written
is printed, one a line. A page's comments hide what they hold, as the
browser reads it.
"""
import os
import re
import sys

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
        for n, (suffix, text) in enumerate(inline_scripts(page), 1):
            written = os.path.join(out, f"{page_path}.{n}{suffix}")
            os.makedirs(os.path.dirname(written), exist_ok=True)
            with open(written, "w", encoding="utf-8") as f:
                f.write(text)
            print(written)
    return 0


if __name__ == "__main__":
    sys.exit(main())
