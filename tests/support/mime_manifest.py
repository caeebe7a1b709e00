#!/usr/bin/env python3
"""The named parts of the shared MIME corpus, as its manifest lists them, one a line:
file, message (0 for a message file, from 1 for a message of an mbox file), depth (how many
embedded messages hold it), decoded size, SHA-256 of the decoded bytes, file name; separated by
tabs, the file name last (it may hold anything but a tab or a line end).

Usage: mime_manifest.py MANIFEST
"""
import json
import sys


def main():
    with open(sys.argv[1], encoding="utf-8") as stream:
        manifest = json.load(stream)
    for entry in manifest["files"]:
        messages = entry.get("messages")
        if messages is None:
            messages = [dict(entry, index=0)]
        for message in messages:
            index = message.get("index", 0)
            if entry.get("messages") is not None:
                index = int(index) + (1 if int(entry["messages"][0]["index"]) == 0 else 0)
            for part in message.get("parts", []):
                name = part.get("filename")
                if not name or part.get("sha256") is None:
                    continue
                name = name.replace("\t", " ").replace("\r", " ").replace("\n", " ")
                print("\t".join([entry["file"], str(index), str(part["depth"]),
                                 str(part["decoded_size"]), part["sha256"], name]))


if __name__ == "__main__":
    main()
