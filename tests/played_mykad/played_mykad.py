#!/usr/bin/python3
"""A MyKad for the virtual smart-card reader: connects to the reader's port
and answers the identity application's selection and the record reads.

Usage: played_mykad.py PORT SELECT_STATUS
  SELECT_STATUS: the select's status word in hex (9000, 6110, 6A82).
The identity record holds a name only in its 150-byte field."""
import hashlib
import sys
import types

sys.path.insert(0, "/usr/lib/python3/site-packages/virtualsmartcard")
# Without PyCrypto the card package falls back to the old "sha" module,
# which Python 3 no longer has; this card needs no cryptography at all.
if "sha" not in sys.modules:
    sys.modules["sha"] = types.SimpleNamespace(new=hashlib.sha1)
from virtualsmartcard.VirtualSmartcard import SmartcardOS, VirtualICC  # noqa: E402

SELECT = bytes.fromhex("00A404000AA0000000744A504E0010")


def record_bytes(size, fields):
    data = bytearray(size)
    for offset, value in fields:
        data[offset:offset + len(value)] = value
    return bytes(data)


RECORDS = {
    1: record_bytes(300, [
        (3, b"AMINAH BINTI YUSOF" + b" " * 10 + b"\xff" * 4),
        (153, b" " * 80),
        (233, b"\x00" * 40),
        (273, b"900215105432\x00"),
        (295, bytes([0x19, 0x90, 0x02, 0x15])),
    ]),
    4: record_bytes(151, [
        (3, b"LOT 5, JALAN MERDEKA"),
        (33, b"KAMPUNG BARU"),
        (63, b"\xff" * 30),
        (93, bytes([0x43, 0x00, 0x0F])),
        (96, b"KAJANG"),
        (121, b"SELANGOR"),
    ]),
}


class MyKadOS(SmartcardOS):
    def __init__(self, select_status):
        self.select_status = select_status
        self.selected = False
        self.record = 0
        self.offset = 0

    def getATR(self):
        return bytes.fromhex("3B8880010000000000000000")

    def execute(self, msg):
        msg = bytes(msg)
        if msg == SELECT:
            self.selected = self.select_status == 0x9000
            return self.select_status.to_bytes(2, "big")
        if (len(msg) == 5 and msg[:2] == b"\x00\xc0" and self.select_status >> 8 == 0x61
                and msg[4] == self.select_status & 0xFF):
            self.selected = True
            return b"\x90\x00"
        if not self.selected:
            return b"\x69\x85"
        if len(msg) == 10 and msg[:2] == b"\xc8\x32":
            return b"\x91\x08"
        if len(msg) == 13 and msg[:2] == b"\xcc\x00":
            self.record = msg[5]
            self.offset = msg[9] | (msg[10] << 8)
            return b"\x90\x00"
        if len(msg) == 5 and msg[:2] == b"\xcc\x06":
            data = RECORDS.get(self.record, b"")[self.offset:self.offset + msg[4]]
            if len(data) != msg[4]:
                return b"\x6b\x00"
            return data + b"\x90\x00"
        return b"\x6d\x00"


def main():
    port = int(sys.argv[1])
    select_status = int(sys.argv[2], 16)
    card = VirtualICC(None, "iso7816", "127.0.0.1", port)
    card.os = MyKadOS(select_status)
    card.run()


if __name__ == "__main__":
    main()
