"""The C and C++ source text as the checks read it: its comments, strings
and character literals, found in one pass so that a quote inside a comment,
or a comment marker inside a string, is taken for what it is.
"""
import re

# Comments, raw strings, strings and character literals, in the order they begin.
TOKEN = re.compile(r"""/\*.*?(?:\*/|\Z)|//[^\n]*|R"([^(\s"]{0,16})\(.*?\)\1"|"""
                   r""""(?:\\.|[^"\\\n])*"?|'(?:\\.|[^'\\\n])*'?""", re.S)
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".c++", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")


def string_content(token):
    """The text of a string literal token (plain or raw), else ""."""
    text = token.group(0)
    if text.startswith("R"):
        return text[len(token.group(1)) + 3:-len(token.group(1)) - 2]
    if text.startswith('"'):
        return text[1:-1] if len(text) > 1 and text.endswith('"') else text[1:]
    return ""


def string_runs(text):
    """(offset, content, literals) of each run of string literals written side
    by side (with only blanks and comments between them), which the compiler
    joins into one string: where it starts, its joined text and how many
    literals it joins."""
    runs, run = [], None
    for token in TOKEN.finditer(text):
        word = token.group(0)
        follows = run is not None and not text[run[2]:token.start()].strip()
        if word.startswith("/") and follows:
            run[2] = token.end()
        elif word.startswith(('"', "R")) and follows:
            run[1] += string_content(token)
            run[2] = token.end()
            run[3] += 1
        elif word.startswith(('"', "R")):
            run = [token.start(), string_content(token), token.end(), 1]
            runs.append(run)
        elif not word.startswith("/"):
            run = None
    return [(start, content, literals) for start, content, _, literals in runs]
