#!/usr/bin/python3
"""Test peer: an SMTP server on 127.0.0.1 for the e-mail tests.

  smtp_peer.py MODE FOLDER [CERT KEY]

MODE is "starttls" (plain connection, STARTTLS offered and required before
AUTH), "tls" (TLS from the first byte) or "plain" (no STARTTLS offered).
It listens on a free port of 127.0.0.1 only, writes that port into
FOLDER/port once it accepts connections, and accepts one login:
user@example.test with the password "right password". Every AUTH attempt
adds a line "AUTH <login> ok|denied" to FOLDER/events, and every MAIL
command "MAIL <address> SIZE=<n>" (or "without SIZE"); every accepted
message is written as FOLDER/message-N.eml (as received) and
FOLDER/message-N.json (the envelope, and the message as Python's mail
parser reads it: message_summary.py). A message with the subject "Refuse in
two lines" is refused after its data with a reply of two lines, for good
(552); one with the subject "Refuse for now" likewise for now (451, as a
server that greylists does); a recipient whose local part begins with
"busy-" is refused for now at RCPT (451, as a locked mailbox is). It runs
until it is killed.
"""
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

import message_summary

LOGIN = b"user@example.test"
PASSWORD = b"right password"


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    context = None
    if mode in ("starttls", "tls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    counter = {"n": 0}

    def note(line):
        with open(os.path.join(folder, "events"), "a") as events:
            events.write(line + "\n")

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == LOGIN and auth_data.password == PASSWORD
        note("AUTH %s %s" % (auth_data.login.decode("utf-8", "replace"), "ok" if ok else "denied"))
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            sizes = [option for option in mail_options if option.upper().startswith("SIZE=")]
            note("MAIL %s %s" % (address, sizes[0] if sizes else "without SIZE"))
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.startswith("busy-"):
                return "451 4.2.1 Mailbox busy: try again later"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if b"\r\nSubject: Refuse in two lines\r\n" in envelope.original_content:
                return "552-Mailbox of the buyer is full\r\n552 5.2.2 try again tomorrow"
            if b"\r\nSubject: Refuse for now\r\n" in envelope.original_content:
                return "451-Greylisted: the buyer's server knows no mail from here yet\r\n451 4.7.1 try again shortly"
            counter["n"] += 1
            base = os.path.join(folder, "message-%d" % counter["n"])
            with open(base + ".eml", "wb") as raw:
                raw.write(envelope.original_content)
            summary = message_summary.summary(envelope.original_content)
            summary["mail_from"] = envelope.mail_from
            summary["rcpt_tos"] = envelope.rcpt_tos
            with open(base + ".json", "w") as out:
                json.dump(summary, out)
            return "250 OK"

    def factory():
        return SMTP(Handler(), hostname="localhost",
                    tls_context=context if mode == "starttls" else None,
                    require_starttls=(mode == "starttls"),
                    authenticator=authenticate, auth_required=True,
                    # aiosmtpd sees only its own STARTTLS; a connection
                    # that began in TLS is just as private.
                    auth_require_tls=(mode == "starttls"))

    async def serve():
        server = await asyncio.get_running_loop().create_server(
            factory, "127.0.0.1", 0, ssl=context if mode == "tls" else None)
        port = server.sockets[0].getsockname()[1]
        with open(os.path.join(folder, "port.tmp"), "w") as out:
            out.write(str(port))
        os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
        await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
