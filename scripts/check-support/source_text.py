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
