"""The server's side of logging in: the tokens a client must answer a "client-Crypto" challenge
with, the access token it scrambles, and a ticket scrambled for "client-SetPassword". Written from
the wire rules alone, with hashlib and the scrambler of mangle; nothing here reads client code."""

import hashlib
import os

from .handlers import md5_hex
from .mangle import scramble

# What both sides hash in place of an empty password when the client logs in by access token.
EMPTY_PASSWORD = b"blank"

_HEX = b"0123456789abcdefABCDEF"


def is_digest(p):
    return len(p) == 32 and all(c in _HEX for c in p)


def password_digest(p, truncate=False):
    """The password as the tokens use it: a 32-digit ticket as it is, else the upper-case MD5
    (of its first 16 bytes with `truncate`)."""
    if is_digest(p):
        return p
    return md5_hex(p[:16] if truncate else p)


def tokens(challenge, password, password2=b"", level=50, daddr=None, truncate=False,
           access=False):
    """{"token": ..., "token2": ...} a client must send for `challenge` (bytes throughout);
    `access` when it also sent an access token, `daddr` the server address it knows."""
    if not access and not password:
        return {"token": b""}
    count = 2 if password2 and password2 != password else 1
    out = {}
    for i in range(count):
        p = (password2 if i else password) if password else EMPTY_PASSWORD
        t = md5_hex(challenge + password_digest(p, truncate))
        if level >= 29 and daddr:
            t = md5_hex(t + daddr)
        out["token2" if i else "token"] = t
    return out


def access_token(challenge, token):
    """The access token scrambled under the upper-case hex SHA-256 of the challenge."""
    key = hashlib.sha256(challenge).hexdigest().upper().encode()
    return scramble(token, key).encode()


def scrambled_ticket(value, key):
    """("digest", "data") of a "client-SetPassword" carrying the 32-digit `value` under `key`:
    the data is the value XOR the scrambled digest."""
    digest = os.urandom(16).hex().upper()
    mask = bytes.fromhex(scramble(bytes.fromhex(digest), key))
    data = bytes(a ^ b for a, b in zip(bytes.fromhex(value.decode()), mask))
    return digest.encode(), data.hex().upper().encode()


def challenge():
    return os.urandom(16).hex().upper().encode()
