"""An SMTP server for the e-mail tests, built on aiosmtpd: it listens on 127.0.0.1 at a free port,
prints the port as its first line of output and serves until it is stopped. It records into
FOLDER what each client does: the line log ("AUTH mechanism login", "MAIL address",
"RCPT address", "DATA n") and, for the n-th message, n.eml (the content as received),
n.json (sender, recipients, decoded subject, header names, decoded text parts with line feeds)
and n.att0, n.att1 ... (each attachment decoded)."""

import argparse
import asyncio
import json
import os
import socket
import ssl

from email import policy
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP, AuthResult


class Recorder:
    def __init__(self, folder, login):
        self.folder = folder
        self.login = login
        self.count = 0

    def log(self, line):
        with open(os.path.join(self.folder, "log"), "a", encoding="utf-8") as out:
            out.write(line + "\n")

    def authenticate(self, server, session, envelope, mechanism, data):
        login = data.login.decode("utf-8", "replace")
        self.log(f"AUTH {mechanism} {login}")
        given = login + ":" + data.password.decode("utf-8", "replace")
        return AuthResult(success=given == self.login, handled=False)

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.log("MAIL " + address)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.log("RCPT " + address)
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        number = self.count
        self.count += 1
        base = os.path.join(self.folder, str(number))
        with open(base + ".eml", "wb") as out:
            out.write(envelope.content)
        message = BytesParser(policy=policy.default).parsebytes(envelope.content)
        texts = []
        attachments = []
        for part in message.walk():
            if part.is_multipart():
                continue
            if part.get_filename() is not None:
                with open(f"{base}.att{len(attachments)}", "wb") as out:
                    out.write(part.get_payload(decode=True))
                attachments.append(part.get_filename())
            elif part.get_content_maintype() == "text":
                texts.append(part.get_content().replace("\r\n", "\n"))
        summary = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "subject": str(message["subject"]),
            "headers": list(message.keys()),
            "texts": texts,
            "attachments": attachments,
        }
        with open(base + ".json", "w", encoding="utf-8") as out:
            json.dump(summary, out)
        self.log(f"DATA {number}")
        return "250 OK queued"


def server_context(certificate, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--smtps", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--login", help="USER:PASSWORD that AUTH accepts; without it AUTH always fails")
    parser.add_argument("--auth-over-plain", action="store_true", help="offer AUTH without TLS")
    parser.add_argument("--exclude", action="append", default=[], help="an AUTH mechanism not to offer")
    args = parser.parse_args()

    recorder = Recorder(args.folder, args.login)
    starttls = server_context(*args.starttls) if args.starttls else None
    smtps = server_context(*args.smtps) if args.smtps else None
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def connection():
        # TLS from the first byte is below the SMTP layer, which then counts the session as plain.
        return SMTP(recorder, hostname="mx.test", loop=loop, tls_context=starttls,
                    authenticator=recorder.authenticate,
                    auth_require_tls=not (args.auth_over_plain or smtps),
                    auth_exclude_mechanism=args.exclude)

    loop.run_until_complete(loop.create_server(connection, sock=listener, ssl=smtps))
    print(listener.getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
