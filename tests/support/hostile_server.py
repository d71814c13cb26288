#!/usr/bin/env python3
# Hostile mail servers on loopback for the transport tests. Prints the port it
# listens on (127.0.0.1, picked free) as the first line of its output, then
# serves connections until it is killed.
#
#   hostile_server.py inject PROTO HOST PORT TEXT
#       A STARTTLS proxy in front of HOST:PORT (PROTO imap, pop3 or smtp):
#       passes everything on, and right after the server's answer to the
#       client's STARTTLS (STLS) appends TEXT in clear (\r\n written as is).
#   hostile_server.py imap MODE CERT KEY
#       An IMAP4 server with implicit TLS that takes any login. MODE:
#       logout   - after LOGOUT, sends without end (and without a line end);
#       idle     - IDLE is answered with "+ idling", then the same;
#       literal  - a FETCH is answered with a literal of 99,999,999,999 bytes,
#                  then data without end;
#       idle-big - IDLE is answered with "+ idling" and then a literal over
#                  1 MB, and every connection is counted in the output
#                  ("connection N");
#       lines    - a FETCH is answered with short untagged lines without end;
#       idle-counts - IDLE is answered with "+ idling", a message count beyond
#                  any integer, and then a real rise of the count (2 EXISTS);
#       idle-lines - IDLE is answered with "+ idling", then the same;
#       trickle  - a FETCH is answered with an untagged line that grows by a
#                  byte every half second and never ends.
#   hostile_server.py pop3 CERT KEY
#       A POP3 server with implicit TLS that takes any login and has one mail;
#       its answer to UIDL is a list without end.
#   hostile_server.py smtp CERT KEY
#       An SMTP server with implicit TLS whose answer to EHLO is continuation
#       lines without end.
#   hostile_server.py tls11 CERT KEY
#       Takes TLS 1.0 and 1.1 only; whatever connects is closed after the
#       handshake.
#   hostile_server.py record HOST PORT CERT KEY CA FOLDER
#       Not hostile: a proxy with implicit TLS on both sides in front of
#       HOST:PORT (whose certificate CA signed) that passes everything on and
#       writes what the client of connection N (from 1) sent into FOLDER/N,
#       each byte before it goes on to the server.
import os
import select
import socket
import ssl
import sys
import threading
import time
import warnings

CHUNK = b"x" * 65536  # no line end: one response that never ends


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    return s


def serve(handler, wrap=None):
    s = listen()
    count = 0
    while True:
        conn, _ = s.accept()
        count += 1
        threading.Thread(target=run, args=(handler, conn, wrap, count), daemon=True).start()


def run(handler, conn, wrap, count):
    try:
        if wrap:
            conn = wrap(conn)
        handler(conn, count)
    except Exception:
        pass
    finally:
        try:
            conn.close()
        except Exception:
            pass


# --- the injecting proxy -----------------------------------------------------

def completes(proto, tag, line):
    if proto == "imap":
        return line.upper().startswith(tag.upper() + b" ")
    if proto == "pop3":
        return True
    return len(line) >= 4 and line[3:4] == b" "


def inject_proxy(proto, host, port, text):
    def handle(client, _):
        upstream = socket.create_connection((host, port))
        state = {"tag": None, "armed": False}

        def client_to_server():
            pending = b""
            try:
                while True:
                    data = client.recv(65536)
                    if not data:
                        break
                    if not state["armed"] and state["tag"] is None:
                        pending += data
                        for line in pending.split(b"\r\n")[:-1]:
                            words = line.split(b" ")
                            if proto == "imap" and len(words) == 2 and words[1].upper() == b"STARTTLS":
                                state["tag"] = words[0]
                            elif proto != "imap" and line.upper() in (b"STARTTLS", b"STLS"):
                                state["tag"] = b""
                        pending = pending[pending.rfind(b"\r\n") + 2:] if b"\r\n" in pending else pending
                    upstream.sendall(data)
            except Exception:
                pass
            finally:
                try:
                    upstream.shutdown(socket.SHUT_WR)
                except Exception:
                    pass

        threading.Thread(target=client_to_server, daemon=True).start()
        buffered = b""
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            if state["tag"] is not None and not state["armed"]:
                buffered += data
                while b"\r\n" in buffered:
                    line, buffered = buffered.split(b"\r\n", 1)
                    if completes(proto, state["tag"], line):
                        # In the same segment as the answer, as an attacker would.
                        client.sendall(line + b"\r\n" + text + buffered)
                        buffered = b""
                        state["armed"] = True
                        break
                    client.sendall(line + b"\r\n")
                continue
            client.sendall(data)

    serve(handle)


# --- the IMAP4 server -------------------------------------------------------

def imap(mode, cert, key, counter):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)

    def endless(conn):
        conn.sendall(b"* OK ")
        while True:
            conn.sendall(CHUNK)

    def lines(conn):
        while True:
            conn.sendall(b"* OK still here\r\n" * 4096)

    def trickle(conn):
        conn.sendall(b"* OK ")
        while True:
            time.sleep(0.5)
            conn.sendall(b"x")

    def handle(conn, number):
        if mode == "idle-big":
            print("connection %d" % number, flush=True)
        f = conn.makefile("rb")
        conn.sendall(b"* OK hostile IMAP4 ready\r\n")
        while True:
            line = f.readline(65536)
            if not line:
                return
            words = line.rstrip(b"\r\n").split(b" ")
            tag, cmd = words[0], (words[1].upper() if len(words) > 1 else b"")
            if cmd == b"UID" and len(words) > 2:
                cmd = words[2].upper()
            if cmd == b"CAPABILITY":
                conn.sendall(b"* CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN\r\n" + tag + b" OK done\r\n")
            elif cmd == b"AUTHENTICATE":
                conn.sendall(b"+ \r\n")
                f.readline(65536)
                conn.sendall(tag + b" OK logged in\r\n")
            elif cmd in (b"SELECT", b"EXAMINE"):
                conn.sendall(b"* 1 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 2] ok\r\n"
                             b"* FLAGS (\\Seen \\Deleted)\r\n" + tag + b" OK [READ-WRITE] done\r\n")
            elif cmd == b"SEARCH":
                conn.sendall(b"* SEARCH 1\r\n" + tag + b" OK done\r\n")
            elif cmd == b"FETCH" and mode == "literal":
                conn.sendall(b"* 1 FETCH (UID 1 RFC822.SIZE 500 BODY[HEADER] {99999999999}\r\n")
                endless(conn)
            elif cmd == b"FETCH" and mode == "lines":
                lines(conn)
            elif cmd == b"FETCH" and mode == "trickle":
                trickle(conn)
            elif cmd == b"LOGOUT":
                conn.sendall(b"* BYE bye\r\n" + tag + b" OK done\r\n")
                if mode == "logout":
                    endless(conn)
                return
            elif cmd == b"IDLE" and mode == "idle":
                conn.sendall(b"+ idling\r\n")
                endless(conn)
            elif cmd == b"IDLE" and mode == "idle-lines":
                conn.sendall(b"+ idling\r\n")
                lines(conn)
            elif cmd == b"IDLE" and mode == "idle-counts":
                conn.sendall(b"+ idling\r\n* 99999999999999999999999 EXISTS\r\n* 2 EXISTS\r\n")
                f.readline(65536)
                conn.sendall(tag + b" OK idle done\r\n")
            elif cmd == b"IDLE" and mode == "idle-big":
                conn.sendall(b"+ idling\r\n* 1 FETCH (BODY[] {1500000}\r\n" + b"y" * 1500000 + b")\r\n")
                f.readline(65536)
            else:
                conn.sendall(tag + b" OK done\r\n")

    serve(handle, lambda c: ctx.wrap_socket(c, server_side=True))


# --- the POP3 and SMTP servers ------------------------------------------------

def context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def pop3(cert, key):
    def handle(conn, _):
        f = conn.makefile("rb")
        conn.sendall(b"+OK hostile POP3 ready\r\n")
        while True:
            line = f.readline(65536)
            if not line:
                return
            words = line.rstrip(b"\r\n").split(b" ")
            cmd = words[0].upper()
            if cmd == b"CAPA":
                conn.sendall(b"+OK\r\nUSER\r\nUIDL\r\nTOP\r\nSASL PLAIN\r\n.\r\n")
            elif cmd == b"AUTH" and len(words) < 3:
                conn.sendall(b"+ \r\n")
                f.readline(65536)
                conn.sendall(b"+OK logged in\r\n")
            elif cmd == b"STAT":
                conn.sendall(b"+OK 1 100\r\n")
            elif cmd == b"LIST":
                conn.sendall(b"+OK 1 100\r\n" if len(words) > 1 else b"+OK\r\n1 100\r\n.\r\n")
            elif cmd == b"UIDL":
                conn.sendall(b"+OK\r\n")
                while True:
                    conn.sendall(b"1 again\r\n" * 8192)
            elif cmd == b"QUIT":
                conn.sendall(b"+OK bye\r\n")
                return
            else:
                conn.sendall(b"+OK\r\n")

    ctx = context(cert, key)
    serve(handle, lambda c: ctx.wrap_socket(c, server_side=True))


def smtp(cert, key):
    def handle(conn, _):
        f = conn.makefile("rb")
        conn.sendall(b"220 hostile SMTP ready\r\n")
        while True:
            line = f.readline(65536)
            if not line:
                return
            if line.upper().startswith(b"EHLO"):
                conn.sendall(b"250-hostile\r\n")
                while True:
                    conn.sendall(b"250-X\r\n" * 8192)
            conn.sendall(b"250 ok\r\n")

    ctx = context(cert, key)
    serve(handle, lambda c: ctx.wrap_socket(c, server_side=True))


def tls11(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    ctx.load_cert_chain(cert, key)

    def handle(conn, _):
        conn.sendall(b"* OK an old server\r\n")
        conn.recv(1024)

    serve(handle, lambda c: ctx.wrap_socket(c, server_side=True))


# --- the recording proxy -------------------------------------------------------

def record(host, port, cert, key, ca, folder):
    upstream_ctx = ssl.create_default_context(cafile=ca)

    def handle(client, number):
        upstream = upstream_ctx.wrap_socket(socket.create_connection((host, port), timeout=300),
                                            server_hostname=host)
        client.settimeout(300)
        # One thread per connection, so that no TLS object is used by two at once.
        with upstream, open(os.path.join(folder, str(number)), "wb", buffering=0) as out:
            while True:
                ready = [s for s in (client, upstream) if s.pending()]
                if not ready:
                    ready = select.select([client, upstream], [], [], 300)[0]
                if not ready:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    if s is client:
                        out.write(data)
                        upstream.sendall(data)
                    else:
                        client.sendall(data)

    ctx = context(cert, key)
    serve(handle, lambda c: ctx.wrap_socket(c, server_side=True))


def main():
    kind = sys.argv[1]
    if kind == "inject":
        text = sys.argv[5].encode().replace(b"\\r\\n", b"\r\n")
        inject_proxy(sys.argv[2], sys.argv[3], int(sys.argv[4]), text)
    elif kind == "imap":
        imap(sys.argv[2], sys.argv[3], sys.argv[4], None)
    elif kind == "pop3":
        pop3(sys.argv[2], sys.argv[3])
    elif kind == "smtp":
        smtp(sys.argv[2], sys.argv[3])
    elif kind == "tls11":
        tls11(sys.argv[2], sys.argv[3])
    elif kind == "record":
        record(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7])


if __name__ == "__main__":
    main()
