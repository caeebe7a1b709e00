#!/usr/bin/python3
"""Every property of a .msg file, one line each, read with olefile alone: the reader that tests
compare the module's work with, so that a fault shared by our reader and writer still shows.

    msg_properties.py FILE

A line is "<object>\t<property>\t<flags>\t<value>":
  object    message, message/recipient[i], message/attachment[i], .../attachment[i]/message,
            numbered in the order of the storages' own numbers;
  property  the tag as eight hex digits; a named property (id 0x8000 and up) by its name from
            the named-property map instead, "{guid}#number" or "{guid}:'name'", and its type;
  flags     the entry's flags;
  value     a fixed-size value's bytes in hex (not the padding of its eight); a stream's bytes
            in hex (a string's without the terminator some writers store), or its size and
            SHA-256 when it is over 256 bytes.
Each object also gives a line "<object>\t#counts\t\t<recipients> <attachments>" from its header.
"""
import hashlib
import struct
import sys
import uuid

import olefile

PROPERTIES = "__properties_version1.0"
NAMEID = "__nameid_version1.0"
RECIPIENT = "__recip_version1.0_#"
ATTACHMENT = "__attach_version1.0_#"
EMBEDDED = "__substg1.0_3701000D"
# Header sizes of the property stream by object kind.
TOP_HEADER, EMBEDDED_HEADER, CHILD_HEADER = 32, 24, 8
# The bytes of a fixed-size value that hold it; the rest of its eight are padding.
FIXED_SIZES = {0x0002: 2, 0x0003: 4, 0x0004: 4, 0x0005: 8, 0x0006: 8, 0x0007: 8, 0x000A: 4,
               0x000B: 1, 0x0014: 8, 0x0040: 8}


def shown(data):
    if len(data) > 256:
        return "%d bytes sha256 %s" % (len(data), hashlib.sha256(data).hexdigest())
    return data.hex()


class Names:
    """The named-property map: property id to its name."""

    def __init__(self, ole):
        self.names = {}
        if not ole.exists(NAMEID):
            return
        guids = ole.openstream(NAMEID + "/__substg1.0_00020102").read()
        entries = ole.openstream(NAMEID + "/__substg1.0_00030102").read()
        strings = ole.openstream(NAMEID + "/__substg1.0_00040102").read()
        for at in range(0, len(entries) - 7, 8):
            number, index_kind = struct.unpack_from("<II", entries, at)
            kind = index_kind & 1
            guid_index = (index_kind >> 1) & 0x7FFF
            prop_index = index_kind >> 16
            if guid_index == 1:
                guid = "PS_MAPI"
            elif guid_index == 2:
                guid = "PS_PUBLIC_STRINGS"
            else:
                start = (guid_index - 3) * 16
                guid = "{%s}" % uuid.UUID(bytes_le=guids[start:start + 16])
            if kind == 0:
                name = "%s#%d" % (guid, number)
            else:
                (length,) = struct.unpack_from("<I", strings, number)
                text = strings[number + 4:number + 4 + length].decode("utf-16-le", "replace")
                name = "%s:'%s'" % (guid, text)
            self.names[0x8000 + prop_index] = name

    def key(self, tag):
        prop_id, prop_type = tag >> 16, tag & 0xFFFF
        if prop_id >= 0x8000 and prop_id in self.names:
            return "%s/%04X" % (self.names[prop_id], prop_type)
        return "%08X" % tag


def storage_number(name, prefix):
    return int(name[len(prefix):], 16)


def dump_object(ole, path, label, header, names, out):
    base = "/".join(path)
    data = ole.openstream((base + "/" if base else "") + PROPERTIES).read()
    if header != CHILD_HEADER and len(data) >= 24:
        recipients, attachments = struct.unpack_from("<II", data, 16)
        out.append("%s\t#counts\t\t%d %d" % (label, recipients, attachments))
    for at in range(header, len(data) - 15, 16):
        tag, flags = struct.unpack_from("<II", data, at)
        value = data[at + 8:at + 16]
        prop_type = tag & 0xFFFF
        if prop_type in FIXED_SIZES:
            shown_value = value[:FIXED_SIZES[prop_type]].hex()
        else:
            stream = (base + "/" if base else "") + "__substg1.0_%08X" % tag
            if prop_type == 0x000D:
                shown_value = "object"
            elif ole.exists(stream):
                content = ole.openstream(stream).read()
                # A string's value ends at its terminator, which writers store or leave out.
                if prop_type == 0x001F:
                    while content[-2:] == b"\0\0":
                        content = content[:-2]
                elif prop_type == 0x001E:
                    content = content.rstrip(b"\0")
                shown_value = shown(content)
                if prop_type & 0x1000:
                    # A multi-valued property keeps its values in streams of their own too.
                    items = []
                    index = 0
                    while ole.exists("%s-%08X" % (stream, index)):
                        items.append(shown(ole.openstream("%s-%08X" % (stream, index)).read()))
                        index += 1
                    if items:
                        shown_value += " [" + ", ".join(items) + "]"
            else:
                shown_value = "missing stream"
        out.append("%s\t%s\t%08X\t%s" % (label, names.key(tag), flags, shown_value))


def dump_message(ole, path, label, header, names, out):
    dump_object(ole, path, label, header, names, out)
    children = [entry for entry in ole.listdir(streams=False, storages=True)
                if entry[:-1] == path]
    recipients = sorted(e[-1] for e in children if e[-1].startswith(RECIPIENT))
    attachments = sorted(e[-1] for e in children if e[-1].startswith(ATTACHMENT))
    for i, name in enumerate(sorted(recipients, key=lambda n: storage_number(n, RECIPIENT))):
        dump_object(ole, path + [name], "%s/recipient[%d]" % (label, i), CHILD_HEADER, names,
                    out)
    for i, name in enumerate(sorted(attachments, key=lambda n: storage_number(n, ATTACHMENT))):
        attachment = "%s/attachment[%d]" % (label, i)
        dump_object(ole, path + [name], attachment, CHILD_HEADER, names, out)
        inner = path + [name, EMBEDDED]
        if ole.exists("/".join(inner) + "/" + PROPERTIES):
            dump_message(ole, inner, attachment + "/message", EMBEDDED_HEADER, names, out)


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    out = ["#file\tsector size %d" % ole.sectorsize]
    dump_message(ole, [], "message", TOP_HEADER, Names(ole), out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
