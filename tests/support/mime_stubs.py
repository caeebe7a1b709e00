#!/usr/bin/env python3
"""The stubs of detached parts in MIME messages, as Python's email package reads them, one a
line: file, the part's file name, its disposition (attachment or inline, as the package says),
the X-Mozilla-External-Attachment-URL, the path it names (percent-decoded), and the
X-Mozilla-Altered value; separated by tabs. A message the package cannot parse, or one whose
stubs it does not list as attachments, gives a line "error", the file and why. With --mbox each
FILE is an mbox file, read by Python's mailbox package: its messages are named FILE#1,
FILE#2, ..., and a line "count", the file and the number of messages it holds comes first.

Usage: mime_stubs.py [--mbox] FILE...
"""
import email
import email.policy
import mailbox
import sys
import urllib.parse


def clean(text):
    return str(text).replace("\t", " ").replace("\r", " ").replace("\n", " ")


def list_stubs(path, message):
    for part in message.walk():
        url = part.get("X-Mozilla-External-Attachment-URL")
        if url is None:
            continue
        url = str(url).strip()
        name = part.get_filename()
        disposition = part.get_content_disposition()
        if name is None or disposition != "attachment":
            print("\t".join(["error", path, "a stub that is no named attachment"]))
            continue
        local = urllib.parse.unquote(urllib.parse.urlparse(url).path, encoding="utf-8",
                                     errors="strict")
        print("\t".join([path, clean(name), disposition, url, clean(local),
                         clean(part.get("X-Mozilla-Altered", ""))]))


def main():
    mbox = sys.argv[1:2] == ["--mbox"]
    for path in sys.argv[2 if mbox else 1:]:
        with open(path, "rb") as stream:
            raw = stream.read()
        try:
            if mbox:
                box = mailbox.mbox(path, factory=lambda f: email.message_from_binary_file(
                    f, policy=email.policy.default), create=False)
                messages = list(box)
                print("\t".join(["count", path, str(len(messages))]))
                for number, message in enumerate(messages, 1):
                    list_stubs(path + "#" + str(number), message)
            else:
                list_stubs(path, email.message_from_bytes(raw, policy=email.policy.default))
        except Exception as error:  # any failure of the package is the message's
            print("\t".join(["error", path, clean(repr(error))]))


if __name__ == "__main__":
    main()
