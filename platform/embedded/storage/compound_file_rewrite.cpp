// How the rewrite is carried out: the old file read through the reader and copied tree by tree into
// a writer of the same sector size, through the durable replacement, with native errors told as
// storage results.
#include "platform/embedded/storage/compound_file_rewrite.h"

#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/storage/compound_file.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/ole_storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace embedded {
namespace {

// Streams are copied through one buffer of this size, so a stream of any size needs only 64 KiB; a
// 150000-byte stream goes over as 65536, 65536 and 18928 bytes.
constexpr std::size_t kCopyChunk = 64 * 1024;
// Far deeper than any real file; a directory that nests beyond it is damaged.
constexpr int kMaxDepth = 64;

// Copies the reader's tree into the writer in listing order, putting `bytes` in place of the
// root's stream called `streamName`, or after the root's other entries when the root has no such
// stream.
class TreeCopy {
  public:
    TreeCopy(CompoundWriter& writer, const std::string& streamName,
             std::span<const std::uint8_t> bytes)
        : writer(writer), streamName(streamName), bytes(bytes) {}

    HRESULT CopyRoot(const CompoundStorageReader& root) {
        HRESULT hr = CopyStorage(root, 0);
        // `replaced` is still false only when the root listed no stream of that name, so the new
        // stream is added at the end.
        if (SUCCEEDED(hr) && !replaced) {
            hr = WriteReplacement();
        }
        return hr;
    }

  private:
    HRESULT CopyStorage(const CompoundStorageReader& storage, int depth) {
        // Depth 0 is the root; refusing deeper levels bounds the recursion through
        // CopyChildStorage on a damaged directory.
        if (depth > kMaxDepth) {
            return STG_E_DOCFILECORRUPT;
        }
        if (!writer.SetClassId(storage.GetClassId())) {
            return STG_E_WRITEFAULT;
        }
        const std::vector<CompoundEntry> entries = storage.Entries();
        // Entries leaves out streams whose chain is damaged and entries of unknown type, while
        // ChildCount counts every listed child; a difference fails the whole copy rather than
        // silently dropping those entries.
        if (entries.size() != storage.ChildCount()) {
            return STG_E_DOCFILECORRUPT;
        }
        for (const CompoundEntry& entry : entries) {
            HRESULT hr = S_OK;
            // Only a root-level stream is replaced; a stream of the same name inside a storage is
            // copied unchanged.
            if (depth == 0 && entry.name == streamName) {
                hr = WriteReplacement();
            } else if (entry.isStorage) {
                hr = CopyChildStorage(storage, entry.name, depth);
            } else {
                hr = CopyStream(storage, entry.name);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT CopyChildStorage(const CompoundStorageReader& parent, const std::string& name,
                             int depth) {
        auto child = parent.OpenStorage(name);
        if (!child) {
            return STG_E_DOCFILECORRUPT;
        }
        if (!writer.BeginStorage(name)) {
            return STG_E_WRITEFAULT;
        }
        // On failure EndStorage is not called; the error goes up and ends the whole copy.
        HRESULT hr = CopyStorage(*child, depth + 1);
        if (FAILED(hr)) {
            return hr;
        }
        return writer.EndStorage() ? S_OK : STG_E_WRITEFAULT;
    }

    HRESULT CopyStream(const CompoundStorageReader& parent, const std::string& name) {
        auto stream = parent.OpenStream(name);
        if (!stream) {
            return STG_E_DOCFILECORRUPT;
        }
        HRESULT hr = BeginStream(name);
        if (FAILED(hr)) {
            return hr;
        }
        std::vector<std::uint8_t> chunk(kCopyChunk);
        const std::uint64_t size = stream->Size();
        // Each pass reads at most kCopyChunk bytes at `at`; a stream of size 0 writes an empty
        // stream.
        for (std::uint64_t at = 0; at < size;) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - at));
            // The reader cannot tell a sector chain that leaves the file from a failing disk;
            // the first is what happens.
            if (!stream->ReadAt(at, chunk.data(), count)) {
                return STG_E_DOCFILECORRUPT;
            }
            if (!writer.Write(chunk.data(), count)) {
                return STG_E_WRITEFAULT;
            }
            at += count;
        }
        return writer.EndStream() ? S_OK : STG_E_WRITEFAULT;
    }

    HRESULT WriteReplacement() {
        // Set before writing, so CopyRoot never writes the stream a second time, even after a
        // failure.
        replaced = true;
        HRESULT hr = BeginStream(streamName);
        if (FAILED(hr)) {
            return hr;
        }
        if (!writer.Write(bytes.data(), bytes.size()) || !writer.EndStream()) {
            return STG_E_WRITEFAULT;
        }
        return S_OK;
    }

    HRESULT BeginStream(const std::string& name) {
        // Every stream written, copied or new, is numbered from 1 in order and checked with
        // EnterOperation before the writer begins it.
        HRESULT hr = EnterOperation(kCompoundCopyStep, ++streamsWritten);
        if (FAILED(hr)) {
            return hr;
        }
        return writer.BeginStream(name) ? S_OK : STG_E_WRITEFAULT;
    }

    CompoundWriter& writer;
    // Held by reference: the TreeCopy must not outlive the caller's name and bytes.
    const std::string& streamName;
    std::span<const std::uint8_t> bytes;
    bool replaced = false;
    std::uint64_t streamsWritten = 0;
};

} // namespace

// Any error not listed, such as EIO, becomes STG_E_WRITEFAULT.
HRESULT StorageResultOfErrno(int error) {
    switch (error) {
    case ENOENT:
        return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    default:
        return STG_E_WRITEFAULT;
    }
}

HRESULT ReplaceRootStream(const std::string& nativePath, const std::string& streamName,
                          std::span<const std::uint8_t> bytes) {
    // lstat separates a path that cannot be reached (ENOENT gives STG_E_FILENOTFOUND) from one
    // that exists but is refused.
    if (!IdentityOfFile(nativePath)) {
        struct stat status {};
        return ::lstat(nativePath.c_str(), &status) != 0 ? StorageResultOfErrno(errno)
                                                         : STG_E_ACCESSDENIED;
    }
    auto root = CompoundStorageReader::OpenFile(nativePath);
    if (!root) {
        return STG_E_DOCFILECORRUPT;
    }
    // The copy keeps the file's sector size.
    const unsigned sectorSize = root->SectorSize();
    ReplaceSteps steps;
    steps.rename = kCompoundRenameStep;
    steps.resultOfErrno = StorageResultOfErrno;
    // The callback builds the new file at the temporary path it is given; its result, or an errno
    // mapped through StorageResultOfErrno, becomes `replaced`.
    const HRESULT replaced = ReplaceFileDurably(
        nativePath,
        [&](const std::string& temporary) {
            HRESULT hr = S_OK;
            auto writer = CompoundWriter::Create(temporary, sectorSize);
            if (!writer) {
                return STG_E_WRITEFAULT;
            }
            hr = TreeCopy(*writer, streamName, bytes).CopyRoot(*root);
            if (SUCCEEDED(hr) && !writer->Close()) {
                hr = STG_E_WRITEFAULT;
            }
            // Drops the reader whatever the result; its image closes the old file's descriptor
            // once no reader holds it.
            root.reset();
            return hr;
        },
        steps);
    if (SUCCEEDED(replaced)) {
        // The watcher hears of the write only when the replacement succeeded.
        if (RunWatcher* watcher = CurrentRunWatcher()) {
            watcher->FileWritten(nativePath);
        }
    }
    return replaced;
}

} // namespace embedded
