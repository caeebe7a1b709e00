#!/usr/bin/env python3
"""The named parts of MIME messages as Python's email package reads them, as another reader's
word on what a save must write: one line per part with a file name, its SHA-256 of the decoded
bytes, a tab and the name. Embedded messages are walked into.

Usage: mime_parts.py FILE...   (a message file, or an mbox file when it starts with "From ")
"""
import email
import email.policy
import hashlib
import mailbox
import sys


def parts(message):
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if not name:
            continue
        payload = part.get_payload(decode=True)
        if payload is None:
            continue
        yield hashlib.sha256(payload).hexdigest(), name


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as stream:
            start = stream.read(5)
        if start == b"From ":
            messages = [email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
                        for m in mailbox.mbox(path)]
        else:
            with open(path, "rb") as stream:
                messages = [email.message_from_binary_file(stream, policy=email.policy.default)]
        for message in messages:
            for digest, name in parts(message):
                print(f"{digest}\t{name}")


if __name__ == "__main__":
    main()
