#!/usr/bin/env python3
"""A small OAuth2 authorization server for the tests, on 127.0.0.1.

    oauth2_server.py --key-file FILE --issuer ISSUER --client-id ID
                     [--client-secret SECRET] [--lifetime SECONDS]

Prints "PORT n" once it listens (a port of the system's choosing), then serves:

  GET  /authorize   as a browser sees it: checks client_id, a redirect_uri on
                    http://127.0.0.1, response_type=code and a PKCE challenge
                    (S256), then answers 302 to the redirect_uri with a code and
                    the state it was given. The user is login_hint.
  POST /token       grant_type=authorization_code (the code once, the same
                    redirect_uri, the PKCE verifier) or refresh_token. Access
                    tokens are JWTs signed with HS256 by the key Dovecot checks
                    (FILE holds it in Base64), for "email" the user, ending after
                    --lifetime seconds (preset 300).
  GET  /admin/stats            {"codes": n, "refreshes": n, "refused_refreshes": n}
  POST /admin/revoke           every refresh token issued so far stops working
  POST /admin/lifetime?seconds=N   the lifetime of the access tokens from now on

Python's standard library only.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class State:
    def __init__(self, args):
        self.key = base64.b64decode(open(args.key_file, "rb").read().strip())
        self.issuer = args.issuer
        self.client_id = args.client_id
        self.client_secret = args.client_secret
        self.lifetime = args.lifetime
        self.lock = threading.Lock()
        self.codes = {}      # code -> (challenge, redirect_uri, user)
        self.refresh = {}    # refresh token -> user
        self.stats = {"codes": 0, "refreshes": 0, "refused_refreshes": 0, "token_requests": 0}

    def access_token(self, user: str) -> str:
        now = int(time.time())
        header = {"alg": "HS256", "typ": "JWT"}
        claims = {"iss": self.issuer, "sub": user, "email": user, "iat": now, "nbf": now,
                  "exp": now + self.lifetime}
        signing = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())
        signature = hmac.new(self.key, signing.encode("ascii"), hashlib.sha256).digest()
        return signing + "." + b64url(signature)


class Handler(BaseHTTPRequestHandler):
    server_version = "TestAS/1"

    def log_message(self, fmt, *args):  # quiet
        pass

    @property
    def state(self) -> State:
        return self.server.state

    def send_json(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def send_text(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        if url.path == "/authorize":
            return self.authorize(query)
        if url.path == "/admin/stats":
            with self.state.lock:
                return self.send_json(200, dict(self.state.stats))
        self.send_text(404, "not found")

    def authorize(self, q):
        st = self.state
        redirect = q.get("redirect_uri", "")
        target = urlsplit(redirect)
        if q.get("client_id") != st.client_id:
            return self.send_text(400, "unknown client_id")
        if target.scheme != "http" or target.hostname != "127.0.0.1" or not target.port:
            return self.send_text(400, "the redirect_uri must be http://127.0.0.1:PORT/")
        if q.get("response_type") != "code":
            return self.send_text(400, "response_type must be code")
        if q.get("code_challenge_method") != "S256" or len(q.get("code_challenge", "")) != 43:
            return self.send_text(400, "a PKCE challenge (S256) is required")
        user = q.get("login_hint", "")
        if "@" not in user:
            return self.send_text(400, "login_hint must name the user")
        # Codes and refresh tokens hold characters that form encoding must
        # escape ("+" reads as a blank, "&" and "=" split), as real ones may.
        code = secrets.token_urlsafe(24) + "+/&=~"
        with st.lock:
            st.codes[code] = (q["code_challenge"], redirect, user)
            st.stats["codes"] += 1
        params = {"code": code}
        if "state" in q:
            params["state"] = q["state"]
        self.send_response(302)
        self.send_header("Location", redirect + ("&" if "?" in redirect else "?") + urlencode(params))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        if length > 65536:
            return self.send_text(413, "too large")
        body = self.rfile.read(length).decode("utf-8", "replace")
        form = {k: v[0] for k, v in parse_qs(body).items()}
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        st = self.state
        if url.path == "/admin/revoke":
            with st.lock:
                st.refresh.clear()
            return self.send_json(200, {"revoked": True})
        if url.path == "/admin/lifetime":
            with st.lock:
                st.lifetime = int(query.get("seconds", "300"))
            return self.send_json(200, {"lifetime": st.lifetime})
        if url.path != "/token":
            return self.send_text(404, "not found")
        if form.get("client_id") != st.client_id or (st.client_secret and form.get("client_secret") != st.client_secret):
            return self.send_json(401, {"error": "invalid_client"})
        grant = form.get("grant_type")
        with st.lock:
            st.stats["token_requests"] += 1
            if grant == "authorization_code":
                entry = st.codes.pop(form.get("code", ""), None)
                if entry is None:
                    return self.send_json(400, {"error": "invalid_grant", "error_description": "unknown code"})
                challenge, redirect, user = entry
                if form.get("redirect_uri") != redirect:
                    return self.send_json(400, {"error": "invalid_grant", "error_description": "redirect_uri differs"})
                verifier = form.get("code_verifier", "")
                if b64url(hashlib.sha256(verifier.encode("ascii", "replace")).digest()) != challenge:
                    return self.send_json(400, {"error": "invalid_grant", "error_description": "PKCE verification failed"})
                refresh = secrets.token_urlsafe(32) + "+/&=~"
                st.refresh[refresh] = user
            elif grant == "refresh_token":
                st.stats["refreshes"] += 1
                refresh = form.get("refresh_token", "")
                user = st.refresh.get(refresh)
                if user is None:
                    st.stats["refused_refreshes"] += 1
                    return self.send_json(400, {"error": "invalid_grant", "error_description": "refresh token revoked"})
            else:
                return self.send_json(400, {"error": "unsupported_grant_type"})
            token = st.access_token(user)
            lifetime = st.lifetime
        self.send_json(200, {"access_token": token, "token_type": "Bearer", "expires_in": lifetime,
                             "refresh_token": refresh, "scope": "mail"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key-file", required=True)
    parser.add_argument("--issuer", required=True)
    parser.add_argument("--client-id", required=True)
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--lifetime", type=int, default=300)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.state = State(args)
    print("PORT %d" % server.server_address[1], flush=True)

    # The test that started it holds standard input open: when that test ends
    # (also by a crash), so does the server, and no orphan keeps ctest waiting.
    def end_with_parent():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=end_with_parent, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
