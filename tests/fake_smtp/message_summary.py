"""A received message as a strict receiver reads it: Python's mail parser
under its strict policy, which stops at the first defect of the message's
structure. summary(raw) gives the headers, the mailboxes of From and To
as (display name, address), and again as RFC 2047's decoding reads them
(the blanks between two encoded words are no part of the text: the parser's
policy keeps them in a display name), every header line of the message
and of its parts as received (no policy of the parser judges their
length), the parts with their decoded content in Base64, and every defect
the parser noted in a header value; main() prints the summary of the file it
is given as JSON:

  message_summary.py FILE
"""
import base64
import email
import email.header
import email.policy
import email.utils
import json
import sys


def defects_of(part):
    return [type(defect).__name__ for defect in part.defects] + [
        "%s in %s" % (type(defect).__name__, name)
        for name, value in part.items() for defect in getattr(value, "defects", ())]


def header_lines(raw, parsed):
    """The header lines of the message, then of each part, as received."""
    blocks = [raw.split(b"\r\n\r\n", 1)[0]]
    boundary = parsed.get_boundary()
    if boundary is not None:
        delimiter = b"\r\n--" + boundary.encode("ascii") + b"\r\n"
        blocks += [piece.split(b"\r\n\r\n", 1)[0] for piece in raw.split(delimiter)[1:]]
    return [line.decode("ascii", "replace") for block in blocks for line in block.split(b"\r\n")]


def rfc2047_mailboxes(raw, name):
    """The mailboxes of a header as RFC 2047 decodes its encoded words."""
    value = email.message_from_bytes(raw, policy=email.policy.compat32)[name]
    if value is None:
        return None
    unfolded = "".join(value.splitlines())
    decoded = str(email.header.make_header(email.header.decode_header(unfolded)))
    return [list(pair) for pair in email.utils.getaddresses([decoded])]


def summary(raw):
    parsed = email.message_from_bytes(raw, policy=email.policy.strict)
    result = {
        "headers": [[k, str(v)] for k, v in parsed.items()],
        "header_lines": header_lines(raw, parsed),
        "mailboxes": {name: [[a.display_name, a.addr_spec] for a in parsed[name].addresses]
                      for name in ("From", "To") if parsed[name] is not None},
        "mailboxes_rfc2047": {name: rfc2047_mailboxes(raw, name) for name in ("From", "To")
                              if parsed[name] is not None},
        "content_type": parsed.get_content_type(),
        "defects": defects_of(parsed),
        "parts": [],
    }
    date = parsed["Date"]
    if date is not None and date.datetime is not None:
        result["date_unix"] = date.datetime.timestamp() if date.datetime.tzinfo else None
        offset = date.datetime.utcoffset()
        result["date_offset_seconds"] = None if offset is None else int(offset.total_seconds())
    for part in parsed.iter_parts() if parsed.is_multipart() else [parsed]:
        entry = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "disposition": part.get_content_disposition(),
            "filename": part.get_filename(),
            "header_names": list(part.keys()),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "payload_base64": base64.b64encode(part.get_payload(decode=True)).decode("ascii"),
            "defects": defects_of(part),
        }
        if part.get_content_maintype() == "text":
            entry["text"] = part.get_content()
        result["parts"].append(entry)
    return result


def main():
    with open(sys.argv[1], "rb") as message:
        json.dump(summary(message.read()), sys.stdout)


if __name__ == "__main__":
    main()
