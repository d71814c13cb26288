#!/usr/bin/python3
"""A second, independent reading of Kestro's private format, for the tests.

Written from the description at the top of message/PrivateFormat.h with
Debian's python3-nacl and the standard library only, so that a C++ test can
check that the program writes what the description says (and reads what
another implementation of it writes).

Usage: private_decoder.py COMMAND, with one JSON object on standard input and
one on standard output. Keys are Base64 (as Kestro shows them), texts UTF-8.

  open-request   server_secret requester_public requester_address
                 server_address stamp sealed
                 -> command names ephemeral
  open-reply     requester_secret ephemeral_secret server_public
                 requester_address server_address stamp volume_count sealed
                 -> status command body server_ephemeral
  open-volume    as open-reply, with index count (no volume_count), path and
                 out: the sealed file at path is opened into out -> bytes
  seal-request   requester_secret ephemeral_secret server_public
                 requester_address server_address stamp command names
                 -> sealed
  seal-reply     server_secret requester_public requester_ephemeral
                 reply_secret requester_address server_address stamp
                 volume_count status command body -> sealed
  seal-volume    as seal-reply without the texts, with index count path out
                 -> bytes; with final_chunk (optional), that chunk is
                 marked final instead of the last one (to make a bad volume)
  safety-number  one other -> digits

A sealed text or volume that fails its check exits with status 1 and
{"error": "..."}; a malformed call exits with status 2.
"""

import base64
import hashlib
import json
import struct
import sys

import nacl.bindings as sodium
import nacl.exceptions

KEY_BYTES = 32
NONCE_BYTES = 24
AEAD_TAG = 16
ENVELOPE_MAGIC = b"KSP1"
VOLUME_MAGIC = b"KSV1"
KIND_REQUEST, KIND_REPLY = 1, 2
ENVELOPE_HEAD = 4 + 1 + KEY_BYTES + NONCE_BYTES  # 61
VOLUME_HEAD = 4 + KEY_BYTES  # 36
VOLUME_CHUNK = 1024 * 1024
SEALED_CHUNK = VOLUME_CHUNK + AEAD_TAG
# Texts in a test are small; a sealed text above this is refused unread.
LARGEST_TEXT = 64 * 1024 * 1024


class Refused(Exception):
    """A sealed text or volume that does not open under the given keys."""


def u32(value):
    return struct.pack(">I", value)


def address(text):
    return text.strip().lower().encode("utf-8")


def blake2b256(*parts):
    return hashlib.blake2b(b"".join(parts), digest_size=32).digest()


def x25519(secret, public):
    try:
        return sodium.crypto_scalarmult(secret, public)
    except (RuntimeError, nacl.exceptions.CryptoError) as e:
        raise Refused("no shared secret with that key") from e


def public_of(secret):
    return sodium.crypto_scalarmult_base(secret)


def transcript(job):
    return address(job["requester_address"]) + b"\0" + address(job["server_address"]) + b"\0" + \
        job["stamp"].encode("utf-8")


def request_key(job, e_b, a_b, pub_a, pub_b, pub_e):
    return blake2b256(b"kestro-request-1\0", e_b, a_b, pub_a, pub_b, pub_e, transcript(job))


def reply_key(job, e_f, e_b, a_b, pub_a, pub_b, pub_e, pub_f):
    return blake2b256(b"kestro-reply-1\0", e_f, e_b, a_b, pub_a, pub_b, pub_e, pub_f, transcript(job))


def volume_key(key, index, count):
    return blake2b256(b"kestro-volume-1\0", key, u32(index), u32(count))


def seal_envelope(kind, key, ephemeral, extra, plain, nonce=None):
    nonce = nonce if nonce is not None else sodium.randombytes(NONCE_BYTES)
    head = ENVELOPE_MAGIC + bytes([kind]) + ephemeral + nonce
    sealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, head + extra, nonce, key)
    return base64.b64encode(head + sealed).decode("ascii")


def read_envelope(text, kind):
    raw = "".join(text.split())
    if len(raw) > LARGEST_TEXT:
        raise Refused("sealed text too large")
    try:
        data = base64.b64decode(raw, validate=True)
    except ValueError as e:
        raise Refused("not Base64") from e
    if len(data) < ENVELOPE_HEAD + AEAD_TAG or data[:4] != ENVELOPE_MAGIC:
        raise Refused("not an envelope")
    if data[4] != kind:
        raise Refused("envelope of another kind")
    return data[:ENVELOPE_HEAD], data[5:5 + KEY_BYTES], data[ENVELOPE_HEAD:]


def open_envelope(head, sealed, key, extra):
    nonce = head[5 + KEY_BYTES:]
    try:
        return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed, head + extra, nonce, key)
    except nacl.exceptions.CryptoError as e:
        raise Refused("envelope failed its check") from e


def field(plain, pos):
    if len(plain) - pos < 4:
        raise Refused("field cut short")
    (length,) = struct.unpack(">I", plain[pos:pos + 4])
    pos += 4
    if length > len(plain) - pos:
        raise Refused("field longer than the text")
    return plain[pos:pos + length], pos + length


def with_length(text):
    data = text.encode("utf-8")
    return u32(len(data)) + data


def key_arg(job, name):
    value = base64.b64decode(job[name], validate=True)
    if len(value) != KEY_BYTES:
        raise ValueError(f"{name} is not a key")
    return value


# The server's view of a request.
def open_request(job):
    b = key_arg(job, "server_secret")
    pub_a = key_arg(job, "requester_public")
    head, pub_e, sealed = read_envelope(job["sealed"], KIND_REQUEST)
    key = request_key(job, x25519(b, pub_e), x25519(b, pub_a), pub_a, public_of(b), pub_e)
    plain = open_envelope(head, sealed, key, b"")
    command, pos = field(plain, 0)
    return {"command": command.decode("utf-8"), "names": plain[pos:].decode("utf-8"),
            "ephemeral": base64.b64encode(pub_e).decode("ascii")}


def seal_request(job):
    a = key_arg(job, "requester_secret")
    e = key_arg(job, "ephemeral_secret")
    pub_b = key_arg(job, "server_public")
    pub_e = public_of(e)
    key = request_key(job, x25519(e, pub_b), x25519(a, pub_b), public_of(a), pub_b, pub_e)
    plain = with_length(job["command"]) + job["names"].encode("utf-8")
    return {"sealed": seal_envelope(KIND_REQUEST, key, pub_e, b"", plain)}


# The requester's key of one answer, for the server's ephemeral pub_f.
def requester_reply_key(job, pub_f):
    a = key_arg(job, "requester_secret")
    e = key_arg(job, "ephemeral_secret")
    pub_b = key_arg(job, "server_public")
    return reply_key(job, x25519(e, pub_f), x25519(e, pub_b), x25519(a, pub_b), public_of(a), pub_b,
                     public_of(e), pub_f)


def server_reply_key(job):
    b = key_arg(job, "server_secret")
    pub_a = key_arg(job, "requester_public")
    pub_e = key_arg(job, "requester_ephemeral")
    f = key_arg(job, "reply_secret")
    pub_f = public_of(f)
    return reply_key(job, x25519(f, pub_e), x25519(b, pub_e), x25519(b, pub_a), pub_a, public_of(b), pub_e,
                     pub_f), pub_f


def open_reply(job):
    head, pub_f, sealed = read_envelope(job["sealed"], KIND_REPLY)
    key = requester_reply_key(job, pub_f)
    plain = open_envelope(head, sealed, key, u32(job["volume_count"]))
    status, pos = field(plain, 0)
    command, pos = field(plain, pos)
    return {"status": status.decode("utf-8"), "command": command.decode("utf-8"),
            "body": plain[pos:].decode("utf-8"), "server_ephemeral": base64.b64encode(pub_f).decode("ascii")}


def seal_reply(job):
    key, pub_f = server_reply_key(job)
    plain = with_length(job["status"]) + with_length(job["command"]) + job["body"].encode("utf-8")
    return {"sealed": seal_envelope(KIND_REPLY, key, pub_f, u32(job["volume_count"]), plain)}


def read_exactly(source, size):
    data = source.read(size)
    return data if data is not None else b""


def chunk_nonce(index, final):
    return struct.pack(">Q", index) + b"\0\0\0" + (b"\1" if final else b"\0")


def open_volume(job):
    with open(job["path"], "rb") as source, open(job["out"], "wb") as out:
        head = read_exactly(source, VOLUME_HEAD)
        if len(head) != VOLUME_HEAD or head[:4] != VOLUME_MAGIC:
            raise Refused("not a sealed volume")
        key = volume_key(requester_reply_key(job, head[4:]), job["index"], job["count"])
        # One chunk ahead: a chunk is the last one when nothing follows it.
        chunk = read_exactly(source, SEALED_CHUNK)
        written = index = 0
        while True:
            following = read_exactly(source, SEALED_CHUNK) if len(chunk) == SEALED_CHUNK else b""
            final = not following
            if len(chunk) < AEAD_TAG:
                raise Refused("volume cut short")
            try:
                plain = sodium.crypto_aead_chacha20poly1305_ietf_decrypt(chunk, None, chunk_nonce(index, final), key)
            except nacl.exceptions.CryptoError as e:
                raise Refused("chunk failed its check") from e
            written += out.write(plain)
            if final:
                break
            chunk, index = following, index + 1
    return {"bytes": written}


def seal_volume(job):
    key, pub_f = server_reply_key(job)
    key = volume_key(key, job["index"], job["count"])
    with open(job["path"], "rb") as source, open(job["out"], "wb") as out:
        data = source.read()
        written = out.write(VOLUME_MAGIC + pub_f)
        marked = job.get("final_chunk")
        pos = index = 0
        while True:
            piece = data[pos:pos + VOLUME_CHUNK]
            pos += len(piece)
            last = pos >= len(data)
            final = last if marked is None else index == marked
            written += out.write(
                sodium.crypto_aead_chacha20poly1305_ietf_encrypt(piece, None, chunk_nonce(index, final), key))
            if last:
                break
            index += 1
    return {"bytes": written}


def safety_number(job):
    def half(key):
        digest, data = b"", b"\0\0" + key + b"kestro"
        for _ in range(5200):
            digest = hashlib.sha512(data).digest()
            data = digest + key
        return "".join("%05d" % (int.from_bytes(digest[g * 5:g * 5 + 5], "big") % 100000) for g in range(6))

    one, other = half(key_arg(job, "one")), half(key_arg(job, "other"))
    return {"digits": one + other if one < other else other + one}


COMMANDS = {
    "open-request": open_request,
    "open-reply": open_reply,
    "open-volume": open_volume,
    "seal-request": seal_request,
    "seal-reply": seal_reply,
    "seal-volume": seal_volume,
    "safety-number": safety_number,
}


def main(argv):
    if len(argv) != 2 or argv[1] not in COMMANDS:
        print(json.dumps({"error": "usage: private_decoder.py " + "|".join(COMMANDS)}))
        return 2
    try:
        job = json.loads(sys.stdin.read(LARGEST_TEXT))
        print(json.dumps(COMMANDS[argv[1]](job)))
        return 0
    except Refused as e:
        print(json.dumps({"error": str(e)}))
        return 1
    except (ValueError, KeyError, TypeError) as e:
        print(json.dumps({"error": f"bad call: {e!r}"}))
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
