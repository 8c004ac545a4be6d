#!/usr/bin/python3
"""A real SMTP server on loopback for the server's tests (aiosmtpd, Debian's
python3-aiosmtpd). It insists on STARTTLS and on AUTH with one user and password, and
writes every message it accepts to a folder, with the envelope and the signed-in user in
front, for the test to read back. Prints "listening on PORT" when ready and ends when
its standard input closes (the test went away)."""
import argparse
import os
import socket
import ssl
import subprocess
import sys
import uuid

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()

    cert = os.path.join(args.folder, "relay-cert.pem")
    key = os.path.join(args.folder, "relay-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    inbox = os.path.join(args.folder, "inbox")
    os.makedirs(inbox, exist_ok=True)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False, auth_data=args.user if ok else None)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            name = uuid.uuid4().hex
            tmp = os.path.join(inbox, "." + name + ".tmp")
            with open(tmp, "wb") as out:
                out.write(("X-Relay-Tls: %s\r\nX-Relay-User: %s\r\nX-Relay-Rcpt: %s\r\n"
                           % ("yes" if session.ssl else "no",
                              session.auth_data or "",
                              ",".join(envelope.rcpt_tos))).encode())
                out.write(envelope.original_content)
            os.rename(tmp, os.path.join(inbox, name + ".eml"))
            return "250 Message accepted"

    for _ in range(20):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context,
                                require_starttls=True, authenticator=authenticate,
                                auth_required=True, auth_require_tls=True)
        try:
            controller.start()
            break
        except Exception:  # the port was taken meanwhile: try another
            continue
    else:
        sys.exit("no free port")
    print("listening on %d" % port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
