"""A received message as a strict receiver reads it: Python's mail parser
with its default policy. summary(raw) gives the headers, the parts with
their decoded content in Base64, and every defect the parser found (in the
message or any part); main() prints the summary of the file it is given as
JSON:

  message_summary.py FILE
"""
import base64
import email
import email.policy
import json
import sys


def defects_of(part):
    return [type(defect).__name__ for defect in part.defects] + [
        "%s in %s" % (type(defect).__name__, name)
        for name, value in part.items() for defect in getattr(value, "defects", ())]


def summary(raw):
    parsed = email.message_from_bytes(raw, policy=email.policy.default)
    result = {
        "headers": [[k, str(v)] for k, v in parsed.items()],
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
