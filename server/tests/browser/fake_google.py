"""Google's OAuth endpoints as the portal's browser test needs them, on a loopback port.

The authorization endpoint shows a tiny consent page whose "Allow" button sends the
browser back to the redirect address with a code (and "Cancel" with error=access_denied);
the token endpoint exchanges that code once, for the right client and secret, the same
redirect address and the PKCE verifier of its S256 challenge, for an RS256 ID token
carrying the nonce. Keys are made and used with the openssl command, so the test needs
no Python crypto library.
"""
import base64
import hashlib
import html
import http.server
import json
import os
import secrets
import subprocess
import threading
import time
import urllib.parse


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class FakeGoogle:
    def __init__(self, folder, client_id, client_secret, email, name):
        self.client_id = client_id
        self.client_secret = client_secret
        self.email = email
        self.name = name
        self.key = os.path.join(folder, "google-test-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", self.key], check=True, capture_output=True)
        modulus = subprocess.run(["openssl", "rsa", "-in", self.key, "-noout", "-modulus"], check=True,
                                 capture_output=True, text=True).stdout.strip().split("=", 1)[1]
        self.jwks = os.path.join(folder, "google-test-jwks.json")
        with open(self.jwks, "w") as f:
            json.dump({"keys": [{"kty": "RSA", "kid": "test-1", "alg": "RS256", "use": "sig",
                                 "n": b64url(bytes.fromhex(modulus)), "e": "AQAB"}]}, f)
        self.pending = {}  # code -> what the authorization request asked for
        self.exchanges = 0
        self.lock = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, content_type, body):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path != "/o/oauth2/v2/auth":
                    return self.answer(404, "text/plain", "not found")
                q = dict(urllib.parse.parse_qsl(url.query))
                if (q.get("response_type") != "code" or q.get("client_id") != fake.client_id
                        or q.get("code_challenge_method") != "S256" or not q.get("code_challenge")
                        or "openid" not in q.get("scope", "").split() or not q.get("state")
                        or not q.get("redirect_uri")):
                    return self.answer(400, "text/plain", "invalid_request")
                code = secrets.token_urlsafe(24)
                with fake.lock:
                    fake.pending[code] = q
                back = html.escape(q["redirect_uri"], quote=True)
                state = html.escape(q["state"], quote=True)
                page = ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                        "<title>Sign in with Google (test)</title></head><body>"
                        "<h1>Google (test)</h1><p>The account portal wants your name and e-mail address "
                        "(" + html.escape(fake.email) + ").</p>"
                        "<form method=\"get\" action=\"" + back + "\">"
                        "<input type=\"hidden\" name=\"code\" value=\"" + code + "\">"
                        "<input type=\"hidden\" name=\"state\" value=\"" + state + "\">"
                        "<button type=\"submit\" id=\"allow\">Allow</button></form>"
                        "<form method=\"get\" action=\"" + back + "\">"
                        "<input type=\"hidden\" name=\"error\" value=\"access_denied\">"
                        "<input type=\"hidden\" name=\"state\" value=\"" + state + "\">"
                        "<button type=\"submit\" id=\"cancel\">Cancel</button></form></body></html>")
                self.answer(200, "text/html; charset=utf-8", page)

            def do_POST(self):
                if urllib.parse.urlsplit(self.path).path != "/token":
                    return self.answer(404, "application/json", '{"error":"not_found"}')
                length = int(self.headers.get("Content-Length", "0"))
                form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
                status, body = fake.exchange(self.headers.get("Content-Type", ""), form)
                self.answer(status, "application/json", json.dumps(body))

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def auth_url(self):
        return self.origin + "/o/oauth2/v2/auth"

    @property
    def token_url(self):
        return self.origin + "/token"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def exchange(self, content_type, form):
        if not content_type.startswith("application/x-www-form-urlencoded"):
            return 400, {"error": "invalid_request"}
        if form.get("client_id") != self.client_id or form.get("client_secret") != self.client_secret:
            return 401, {"error": "invalid_client"}
        if form.get("grant_type") != "authorization_code":
            return 400, {"error": "unsupported_grant_type"}
        with self.lock:
            asked = self.pending.pop(form.get("code", ""), None)  # a code works once
        verifier = form.get("code_verifier", "")
        if (asked is None or form.get("redirect_uri") != asked["redirect_uri"] or len(verifier) < 43
                or b64url(hashlib.sha256(verifier.encode()).digest()) != asked["code_challenge"]):
            return 400, {"error": "invalid_grant"}
        self.exchanges += 1
        now = int(time.time())
        claims = {"iss": "https://accounts.google.com", "aud": self.client_id, "sub": "google-sub-4711",
                  "email": self.email, "email_verified": True, "name": self.name, "iat": now,
                  "exp": now + 3600}
        if "nonce" in asked:
            claims["nonce"] = asked["nonce"]
        return 200, {"access_token": "ya29.test", "expires_in": 3599, "token_type": "Bearer",
                     "scope": "openid email profile", "id_token": self.id_token(claims)}

    def id_token(self, claims):
        signed = (b64url(json.dumps({"alg": "RS256", "kid": "test-1", "typ": "JWT"}).encode()) + "."
                  + b64url(json.dumps(claims).encode()))
        signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.key], input=signed.encode(),
                                   check=True, capture_output=True).stdout
        return signed + "." + b64url(signature)
