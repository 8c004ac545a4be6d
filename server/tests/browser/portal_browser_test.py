#!/usr/bin/env python3
"""The portal in a real browser: Debian's Chromium driven through chromium-driver.

Starts its own server (SQLite in a temporary folder) with a fake Google on a loopback
port, makes an account and a second device through the API, and walks the portal's
flows as a user would, Google sign-in included. Screenshots go to
the folder given with --artifacts. Exit code 77 (skipped) when Chromium or its driver
is not installed.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("python3-selenium is not installed", file=sys.stderr)
    sys.exit(77)

from fake_google import FakeGoogle

XSS_NAME = '<script>alert("x")</script><b>bold</b>'
GOOGLE_CLIENT_ID = "portal-test.apps.example"
GOOGLE_SECRET = "portal-test-secret"


def free_port():
    # Google sends the browser back to the configured public address, so the port must
    # be known before the server starts.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Endpoint:
    """Something that answers HTTP at self.origin: a server, or nginx in front of several."""

    def call(self, method, path, body=None, token=None, headers=None, raw=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        if body is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        try:
            with urllib.request.urlopen(req, timeout=30) as res:
                return res.status, res.read().decode(), dict(res.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(), dict(e.headers)


class Server(Endpoint):
    def __init__(self, binary, data, google, public_url=None, extra=()):
        self.data = data
        self.port = free_port()
        self.origin = "http://127.0.0.1:%d" % self.port
        env = dict(os.environ, RIZAZO_GOOGLE_CLIENT_SECRET=GOOGLE_SECRET)
        self.proc = subprocess.Popen(
            [binary, "--listen", "127.0.0.1:%d" % self.port, "--data", self.data, "--pwhash-ops", "1",
             "--pwhash-mem-kib", "64", "--public-url", public_url or self.origin,
             "--google-client-id", GOOGLE_CLIENT_ID,
             "--google-jwks", google.jwks, "--google-auth-url", google.auth_url,
             "--google-token-url", google.token_url] + list(extra),
            stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        if ("listening on 127.0.0.1:%d" % self.port) not in line:
            raise RuntimeError("server did not start: " + line)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


class Balancer(Endpoint):
    """nginx on a loopback port in front of several servers, each request to the next one."""

    def __init__(self, nginx, port, servers, work):
        self.servers = servers
        self.origin = "http://127.0.0.1:%d" % port
        upstreams = "".join("    server 127.0.0.1:%d;\n" % s.port for s in servers)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\npid %(w)s/nginx.pid;\nerror_log %(w)s/nginx-error.log;\n"
                    "events { worker_connections 256; }\n"
                    "http {\n  access_log off;\n  client_body_temp_path %(w)s/nginx-body;\n"
                    "  proxy_temp_path %(w)s/nginx-proxy;\n  fastcgi_temp_path %(w)s/nginx-fastcgi;\n"
                    "  uwsgi_temp_path %(w)s/nginx-uwsgi;\n  scgi_temp_path %(w)s/nginx-scgi;\n"
                    "  upstream rizazo {\n%(u)s  }\n"
                    "  server {\n    listen 127.0.0.1:%(p)d;\n    client_max_body_size 0;\n"
                    "    location / {\n      proxy_pass http://rizazo;\n      proxy_http_version 1.1;\n"
                    "      proxy_set_header Connection \"\";\n      proxy_set_header Host $http_host;\n"
                    "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n    }\n  }\n}\n"
                    % {"w": work, "u": upstreams, "p": port})
        self.proc = subprocess.Popen([nginx, "-e", os.path.join(work, "nginx-error.log"), "-p", work + "/",
                                      "-c", conf])
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("nginx did not start")
                time.sleep(0.02)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        for s in self.servers:
            s.stop()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok -", what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--artifacts", required=True)
    # Several servers on one PostgreSQL database (RIZAZO_TEST_POSTGRES_URL) behind nginx:
    # the browser's pages and forms land on each in turn.
    parser.add_argument("--instances", type=int, default=1)
    args = parser.parse_args()
    postgres = os.environ.get("RIZAZO_TEST_POSTGRES_URL", "")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if args.instances > 1 and not (postgres and os.path.exists(nginx)):
        print("several instances need RIZAZO_TEST_POSTGRES_URL and nginx", file=sys.stderr)
        return 77
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not (os.path.exists(chromium) and os.path.exists(driver_path)):
        print("chromium or chromium-driver is not installed", file=sys.stderr)
        return 77
    os.makedirs(args.artifacts, exist_ok=True)

    data = tempfile.mkdtemp(prefix="rizazo-portal-test-")
    google = FakeGoogle(data, GOOGLE_CLIENT_ID, GOOGLE_SECRET, "gina.google@example.com", "Gina Google")
    schema = "portal_browser_%d" % os.getpid()
    if args.instances > 1:
        public = "http://127.0.0.1:%d" % free_port()
        shared = ["--database", postgres, "--database-schema", schema,
                  "--key-file", os.path.join(data, "server.key"), "--files-dir", os.path.join(data, "files"),
                  "--trusted-proxy", "127.0.0.1/32"]
        servers = [Server(args.server, os.path.join(data, "instance-%d" % i), google, public, shared)
                   for i in range(args.instances)]
        server = Balancer(nginx, int(public.rsplit(":", 1)[1]), servers, data)
    else:
        server = Server(args.server, data, google)
    browser = None
    try:
        status, body, _ = server.call("POST", "/auth/register", {
            "email": "web@example.com", "password": "correct horse", "displayName": XSS_NAME,
            "deviceName": "Desk PC", "platform": "linux"})
        check(status == 201, "account registered")
        status, body, _ = server.call("POST", "/auth/login", {
            "email": "web@example.com", "password": "correct horse", "deviceName": "Old phone",
            "platform": "android"})
        phone = json.loads(body)["accessToken"]
        check(server.call("GET", "/me/plan", token=phone)[0] == 200, "the phone's token works")
        boundary = "----portal-test"
        upload = ("--%s\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nBig Song\r\n"
                  "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.mp3\"\r\n"
                  "Content-Type: audio/mpeg\r\n\r\n%s\r\n--%s--\r\n") % (boundary, boundary, "z" * 200000, boundary)
        status, body, _ = server.call("POST", "/storage/rivovad/upload", token=phone, raw=upload.encode(),
                                      headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        check(status == 201, "a hosted file uploaded")

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,1900", "--no-first-run", "--disable-extensions"):
            options.add_argument(flag)
        browser = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
        wait = WebDriverWait(browser, 20)

        def shot(name):
            browser.save_screenshot(os.path.join(args.artifacts, name + ".png"))

        def notice_shows(text):
            # Waits for the new page: the old one may still show an earlier notice.
            try:
                return wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, "p.notice"), text))
            except TimeoutException:
                return False

        # Wrong password.
        browser.get(server.origin + "/portal")
        browser.find_element(By.ID, "email").send_keys("web@example.com")
        browser.find_element(By.ID, "password").send_keys("not the password")
        browser.find_element(By.ID, "sign-in").click()
        error = wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "p.error"))).text
        check(error == "Wrong e-mail or password.", "a wrong password is refused: " + error)
        shot("01-wrong-password")

        # Sign in with the keyboard only: type, Tab to the password, Enter.
        email = browser.find_element(By.ID, "email")
        email.clear()
        email.send_keys("web@example.com", Keys.TAB)
        browser.switch_to.active_element.send_keys("correct horse", Keys.ENTER)
        name = wait.until(EC.presence_of_element_located((By.ID, "current-name")))
        check(name.text == XSS_NAME, "the display name shows as text: " + name.text)
        try:
            browser.switch_to.alert
            check(False, "no script ran")
        except NoAlertPresentException:
            check(True, "no script ran")
        check(not browser.find_elements(By.CSS_SELECTOR, "#current-name b"), "no markup from the name")
        cookie = browser.get_cookie("rz_session")
        check(cookie is not None and cookie["httpOnly"] and cookie.get("sameSite") == "Lax",
              "the session cookie is HttpOnly and SameSite=Lax")
        shot("02-signed-in")
        status, _, headers = server.call("GET", "/portal")
        csp = headers.get("Content-Security-Policy", "")
        check("script" not in csp and "unsafe-inline" not in csp and "default-src 'none'" in csp,
              "CSP allows no script: " + csp)
        check(headers.get("X-Frame-Options") == "DENY", "X-Frame-Options: DENY")

        # Change the name.
        field = browser.find_element(By.ID, "display-name")
        field.clear()
        field.send_keys("Web Tester")
        browser.find_element(By.ID, "save-profile").click()
        check(notice_shows("Profile saved."), "the profile is saved")
        check(browser.find_element(By.ID, "current-name").text == "Web Tester", "the new name shows")

        # Sign out the old phone: its API calls get 401 at once.
        browser.find_element(By.CSS_SELECTOR, "button[aria-label='Sign out Old phone']").click()
        check(notice_shows("The device was signed out."), "the device is signed out")
        check(server.call("GET", "/me/plan", token=phone)[0] == 401, "the phone's token gets 401")
        shot("03-device-revoked")

        # Delete the hosted file.
        browser.find_element(By.CSS_SELECTOR, "button[aria-label='Delete Big Song']").click()
        check(notice_shows("The file was deleted."), "the file is deleted")
        check("No hosted files." in browser.page_source, "no files are listed")
        check("0 B" == browser.find_element(By.ID, "storage-used").text, "nothing is used")
        shot("04-file-deleted")

        # A form posted without the token (as another site would) is refused.
        session = browser.get_cookie("rz_session")["value"]
        opener = urllib.request.build_opener(NoRedirect())
        forged = urllib.request.Request(server.origin + "/portal/profile", method="POST",
                                        data=urllib.parse.urlencode({"displayName": "Forged",
                                                                     "email": "web@example.com"}).encode())
        forged.add_header("Content-Type", "application/x-www-form-urlencoded")
        forged.add_header("Cookie", "rz_session=" + session)
        try:
            opener.open(forged, timeout=30)
            check(False, "a form without the CSRF token is refused")
        except urllib.error.HTTPError as e:
            check(e.code == 403, "a form without the CSRF token is refused (%d)" % e.code)
        browser.get(server.origin + "/portal")
        check(browser.find_element(By.ID, "current-name").text == "Web Tester", "the name did not change")

        # Sign out.
        browser.find_element(By.ID, "sign-out").click()
        check(notice_shows("You are signed out."), "signed out")
        check(browser.find_elements(By.ID, "sign-in"), "the sign-in form is back")
        status, _, _ = server.call("GET", "/portal", headers={"Cookie": "rz_session=" + session})
        check("current-name" not in server.call("GET", "/portal", headers={"Cookie": "rz_session=" + session})[1],
              "the old session cookie no longer works")
        shot("05-signed-out")

        # Google: the user first cancels on Google's page, then allows.
        browser.find_element(By.ID, "google-sign-in").click()
        wait.until(EC.presence_of_element_located((By.ID, "cancel"))).click()
        error = wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "p.error"))).text
        check(error == "Google sign-in was cancelled.", "cancelling at Google signs nobody in: " + error)
        check(browser.get_cookie("rz_session") is None, "no session after cancelling")
        browser.find_element(By.ID, "google-sign-in").click()
        allow = wait.until(EC.presence_of_element_located((By.ID, "allow")))
        check(browser.current_url.startswith(google.auth_url + "?"), "the browser is at Google's page")
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(browser.current_url).query))
        check(query.get("redirect_uri") == server.origin + "/portal/google/callback"
              and query.get("code_challenge_method") == "S256" and query.get("nonce"),
              "the request names our callback, a PKCE challenge and a nonce")
        shot("06-google-consent")
        allow.click()
        name = wait.until(EC.presence_of_element_located((By.ID, "current-name")))
        check(name.text == "Gina Google", "signed in with Google: " + name.text)
        check(browser.find_element(By.ID, "current-email").text == "gina.google@example.com",
              "the Google account's address shows")
        check(urllib.parse.urlsplit(browser.current_url).path == "/portal"
              and "code=" not in browser.current_url, "the code is gone from the address bar")
        check(google.exchanges == 1, "the code was exchanged once")
        cookie = browser.get_cookie("rz_session")
        check(cookie is not None and cookie["httpOnly"], "the Google sign-in has a session cookie")
        check(browser.get_cookie("rz_google") is None, "the flow's cookie is gone")
        shot("07-google-signed-in")
        return 0
    finally:
        if browser is not None:
            browser.quit()
        server.stop()
        google.stop()
        if args.instances > 1:
            subprocess.run(["psql", postgres, "-q", "-c", 'DROP SCHEMA IF EXISTS "%s" CASCADE' % schema],
                           check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
