// The archive's file functions with a memory of failed writes and reads. The library loses a
// write error while it finishes an entry's compressed data (its next deflate step overwrites the
// error), and a zip reported whole after a lost write would let the caller delete the only good
// copy. Reading, it answers a failed read and the end of the file alike, so that a look past
// the last entry could not tell a directory that ends from one that could not be read.
#pragma once

#include <minizip/ioapi.h>

struct WriteCheckedFiles {
    zlib_filefunc64_def functions; // what the library is handed
    zlib_filefunc64_def platform;  // what they forward to
    bool writeFailed;
    // A read failed (not merely ended at the end of the file).
    bool readFailed;
};

// Fills `files` to forward to the platform's archive file functions, or to the library's own
// when the platform has none.
void InitWriteCheckedFiles(WriteCheckedFiles& files);
