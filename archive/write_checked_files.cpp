// The forwarding file functions: every call goes to the platform's archive file functions (or the
// library's own), and a short write or a failed read is remembered where the library would
// forget it.
#include "archive/write_checked_files.h"

#include "platform/archive_files.h"

namespace {

// The library hands back the opaque pointer that InitWriteCheckedFiles gave it, which is the
// WriteCheckedFiles itself. That struct must therefore stay at one address while an archive uses
// its functions.
const zlib_filefunc64_def& Platform(voidpf opaque) {
    return static_cast<WriteCheckedFiles*>(opaque)->platform;
}

voidpf ZCALLBACK Open(voidpf opaque, const void* filename, int mode) {
    return Platform(opaque).zopen64_file(Platform(opaque).opaque, filename, mode);
}

uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buffer, uLong size) {
    const uLong read = Platform(opaque).zread_file(Platform(opaque).opaque, stream, buffer, size);
    // A short read alone is no failure, since the end of the file gives one too. It counts only
    // when the platform's error function reports an error on the stream.
    if (read != size && Platform(opaque).zerror_file(Platform(opaque).opaque, stream) != 0) {
        static_cast<WriteCheckedFiles*>(opaque)->readFailed = true;
    }
    return read;
}

uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
    const uLong written =
        Platform(opaque).zwrite_file(Platform(opaque).opaque, stream, buffer, size);
    // Any write that takes fewer bytes than offered is remembered, and nothing here clears the
    // flag, so one failure stays for the whole archive.
    if (written != size) {
        static_cast<WriteCheckedFiles*>(opaque)->writeFailed = true;
    }
    return written;
}

ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf stream) {
    return Platform(opaque).ztell64_file(Platform(opaque).opaque, stream);
}

long ZCALLBACK Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    return Platform(opaque).zseek64_file(Platform(opaque).opaque, stream, offset, origin);
}

int ZCALLBACK Close(voidpf opaque, voidpf stream) {
    return Platform(opaque).zclose_file(Platform(opaque).opaque, stream);
}

int ZCALLBACK Error(voidpf opaque, voidpf stream) {
    return Platform(opaque).zerror_file(Platform(opaque).opaque, stream);
}

} // namespace

void InitWriteCheckedFiles(WriteCheckedFiles& files) {
    if (const zlib_filefunc64_def* platform = ArchiveFileFunctions()) {
        files.platform = *platform;
    } else {
        fill_fopen64_filefunc(&files.platform);
    }
    files.functions = zlib_filefunc64_def{Open, Read, Write, Tell, Seek, Close, Error, &files};
    // Both flags start false on each Init, so a reused struct carries no failure over from an
    // earlier archive.
    files.writeFailed = false;
    files.readFailed = false;
}
