// A stream that passes what is written to it on to another and takes the SHA-256 and the count
// of the bytes that got there: the fingerprint of a saved file is taken in the one copy that
// writes or reads it, and the file is never held whole for it.
#pragma once

#include "base/sha256.h"
#include "platform/com_ptr.h"
#include "platform/ole_storage.h"

// What a file's bytes were when they were written or read through a digest stream.
struct FileDigest {
    ULONGLONG size = 0;
    Sha256Digest sha256{};
};

// A new stream writing into `target` (referenced), with one reference for the caller.
IStream* NewDigestStream(IStream* target);

// The digest and the count of the bytes written through `stream`, which NewDigestStream made.
FileDigest FinishDigest(IStream* stream);

// The fingerprint of the file `file` is open on for reading, read once from its current position
// to its end in blocks; false when a read fails.
bool DigestOfOpenFile(HANDLE file, FileDigest& digest);

// The fingerprint of the file at `path`, read once in blocks.
HRESULT DigestOfFile(LPCSTR path, FileDigest& digest);

// Whether the file at `path` is a compound file (its first eight bytes the signature of one).
bool IsCompoundFile(LPCSTR path);
