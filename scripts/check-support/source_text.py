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


# What joins one string to the next at run time: a "+", the first of them
# perhaps closing a std::string(...) and the next opening one.
JOIN = re.compile(r"\s*\)?\s*\+\s*(?:(?:std\s*::\s*)?string(?:_view)?\s*\(\s*)?")


def joined_strings(text):
    """(offset, joined text, pieces, joined on) of each chain of string runs
    that the program joins at run time ("SELECT " + std::string("json") +
    "_extract(...)"): where it starts, the text of its strings one after the
    other, the text of each, and whether something that is no string
    (a variable, a call) is joined on after its last string."""
    chains, chain = [], None
    for start, content, _, end in _runs(text):
        if chain is not None and JOIN.fullmatch(text, chain[3], start):
            chain[1] += content
            chain[2].append(content)
            chain[3] = end
            continue
        chain = [start, content, [content], end]
        chains.append(chain)
    return [(start, content, pieces, _joined_on(text, end)) for start, content, pieces, end in chains]


# What joins a value (a variable, a call) between two strings at run time:
# "attach " + q + " as kept", the value standing alone between its "+"s.
VALUE_JOIN = re.compile(r"\s*\)?\s*\+\s*[^;,{}\"'+]+?\s*\+\s*(?:(?:std\s*::\s*)?string(?:_view)?\s*\(\s*)?")


def joined_texts(text):
    """(offset, text, pieces) of each chain of string runs that the program
    joins at run time, values joined between them included: the text as the
    statement reads it, "{}" standing for each value ("attach " + q + " as
    kept" reads "attach {} as kept"), and how many strings it joins."""
    chains, chain = [], None
    for start, content, _, end in _runs(text):
        if chain is not None and JOIN.fullmatch(text, chain[3], start):
            chain[1] += content
        elif chain is not None and VALUE_JOIN.fullmatch(text, chain[3], start):
            chain[1] += "{}" + content
        else:
            chain = [start, content, 0, end]
            chains.append(chain)
        chain[2] += 1
        chain[3] = end
    return [(start, content, pieces) for start, content, pieces, _ in chains]


def _joined_on(text, end):
    join = JOIN.match(text, end)
    return join is not None and "+" in join.group(0) and bool(text[join.end():].strip())


def string_runs(text):
    """(offset, content, literals) of each run of string literals written side
    by side (with only blanks and comments between them), which the compiler
    joins into one string: where it starts, its joined text and how many
    literals it joins."""
    return [(start, content, literals) for start, content, literals, _ in _runs(text)]


def _runs(text):
    """(offset, content, literals, end) of each run, as string_runs reads them."""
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
    return [(start, content, literals, end) for start, content, end, literals in runs]
