#!/usr/bin/env python3
"""A name server for the network lab: it answers A queries for the one name
it is given with the addresses it is given, in that order, and says every
other name does not exist.
Usage: lab_name_server.py ADDRESS PORT NAME NAME_ADDRESSES READY_FILE
[DELAY_MS], the name's addresses separated by commas. With DELAY_MS each
query is answered that many milliseconds after it came (a slow name
server), each on its own time, so that queries asked together are answered
together; without it, at once.

It writes READY_FILE once it listens, and runs until it is killed."""
import heapq
import itertools
import select
import socket
import struct
import sys
import time


def question_end(packet):
    at = 12
    while packet[at] != 0:
        at += 1 + packet[at]
    return at + 5


def question_name(packet):
    labels = []
    at = 12
    while packet[at] != 0:
        length = packet[at]
        labels.append(packet[at + 1:at + 1 + length].decode('ascii', 'replace'))
        at += 1 + length
    qtype = struct.unpack('>H', packet[at + 1:at + 3])[0]
    return '.'.join(labels).lower(), qtype


def answer(packet, name, addresses):
    asked, qtype = question_name(packet)
    end = question_end(packet)
    question = packet[12:end]
    known = asked == name
    # Answer and recursion flags; NXDOMAIN (3) for a name it does not know.
    flags = 0x8180 if known else 0x8183
    records = []
    if known and qtype == 1:
        records = [b'\xc0\x0c' + struct.pack('>HHIH', 1, 1, 60, 4) +
                   socket.inet_aton(address) for address in addresses]
    head = packet[:2] + struct.pack('>HHHHH', flags, 1, len(records), 0, 0)
    return head + question + b''.join(records)


def main():
    host, port, name, addresses, ready = sys.argv[1:6]
    delay = int(sys.argv[6]) / 1000 if len(sys.argv) > 6 else 0
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((host, int(port)))
    with open(ready, 'w') as marker:
        marker.write('ready\n')
    # The answers not sent yet: when each is due, in the order they came.
    due = []
    order = itertools.count()
    while True:
        wait = max(0, due[0][0] - time.monotonic()) if due else None
        if select.select([server], [], [], wait)[0]:
            packet, client = server.recvfrom(4096)
            if len(packet) >= 17:
                heapq.heappush(due, (time.monotonic() + delay, next(order),
                                     answer(packet, name.lower(),
                                            addresses.split(',')),
                                     client))
        while due and due[0][0] <= time.monotonic():
            _, _, reply, client = heapq.heappop(due)
            server.sendto(reply, client)


if __name__ == '__main__':
    main()
