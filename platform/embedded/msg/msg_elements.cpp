// The elements of a storage through IStorage, IStream and IEnumSTATSTG only.
#include "platform/embedded/msg/msg_elements.h"

#include "platform/embedded/msg/msg_layout.h"
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"
#include "platform/shell_folders.h"

#include <algorithm>
#include <limits>

namespace embedded::layout {
namespace {

// Every element of `from` into `to`, the class with them.
HRESULT CopyStorage(IStorage* from, IStorage* to, int depth) {
    // CopyElement calls this with depth + 1 for each nested storage, so a chain more than
    // kDeepestMessage levels deep fails here instead of recursing without end.
    if (depth > kDeepestMessage) {
        return MAPI_E_CORRUPT_DATA;
    }
    STATSTG stat{};
    Listing listing;
    // A listing that is not whole would make the copy lose the elements it could not list, so the
    // copy fails instead.
    if (FAILED(from->Stat(&stat, STATFLAG_NONAME)) || FAILED(List(from, listing)) ||
        !listing.whole) {
        return MAPI_E_CORRUPT_DATA;
    }
    if (stat.clsid != CLSID{}) {
        HRESULT hr = to->SetClass(stat.clsid);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Elements go over in listing order; the first failure is returned and leaves whatever was
    // already created in `to`.
    for (const Element& element : listing.elements) {
        HRESULT hr = CopyElement(from, element, to, depth);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

} // namespace

HRESULT List(IStorage* storage, Listing& listing) {
    ComPtr<IEnumSTATSTG> elements;
    HRESULT hr = storage->EnumElements(0, nullptr, 0, elements.Out());
    if (FAILED(hr)) {
        return hr;
    }
    // The caller's listing is reset only once enumeration has started, so a failed EnumElements
    // leaves it as it was.
    listing = Listing{};
    STATSTG stats[16];
    for (;;) {
        ULONG fetched = 0;
        // Next returns S_OK when it filled all 16 slots and more may follow, S_FALSE when fewer
        // were left; any other result also ends the loop, after keeping what it fetched.
        hr = elements->Next(16, stats, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            // Each name is allocated by the enumerator and freed here once copied; entries without
            // a name are skipped.
            if (stats[i].pwcsName != nullptr) {
                listing.elements.push_back(
                    {Name(reinterpret_cast<const char16_t*>(stats[i].pwcsName)),
                     stats[i].type == STGTY_STORAGE, stats[i].cbSize.QuadPart});
                CoTaskMemFree(stats[i].pwcsName);
            }
        }
        if (hr != S_OK) {
            break;
        }
    }
    // An enumeration that ended in an error still returns S_OK with the elements it got, marked
    // not whole: callers must check `whole`.
    listing.whole = hr == S_FALSE;
    return S_OK;
}

HRESULT OpenChildStorage(IStorage* storage, const Name& name, IStorage** child) {
    // kReadMode opens the child share-exclusive, so it cannot be opened again while this reference
    // is held.
    return storage->OpenStorage(Ole(name), nullptr, kReadMode, nullptr, 0, child);
}

HRESULT OpenChildStream(IStorage* storage, const Name& name, IStream** stream) {
    return storage->OpenStream(Ole(name), nullptr, kReadMode, 0, stream);
}

std::uint64_t SizeOf(IStream* stream) {
    STATSTG stat{};
    // A stream whose Stat fails counts as empty, so copying it gives an empty stream.
    return SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
}

bool ReadAt(IStream* stream, std::uint64_t offset, void* buffer, std::size_t count) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (FAILED(stream->Seek(at, STREAM_SEEK_SET, nullptr))) {
        return false;
    }
    auto* into = static_cast<char*>(buffer);
    // Read may return fewer bytes than asked, so it is repeated; a read of zero bytes before
    // `count` is reached fails rather than looping forever.
    while (count > 0) {
        const auto want =
            static_cast<ULONG>(std::min<std::size_t>(count, std::numeric_limits<ULONG>::max()));
        ULONG got = 0;
        if (FAILED(stream->Read(into, want, &got)) || got == 0) {
            return false;
        }
        into += got;
        count -= got;
    }
    return true;
}

HRESULT WriteAll(IStream* stream, const void* data, std::size_t size) {
    const auto* from = static_cast<const char*>(data);
    while (size > 0) {
        const auto want =
            static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        ULONG put = 0;
        HRESULT hr = stream->Write(from, want, &put);
        if (FAILED(hr)) {
            return hr;
        }
        // A write that reports success but takes fewer bytes is treated as a full medium.
        if (put != want) {
            return STG_E_MEDIUMFULL;
        }
        from += put;
        size -= put;
    }
    return S_OK;
}

HRESULT CopyElement(IStorage* from, const Element& element, IStorage* to, int depth) {
    if (element.isStorage) {
        ComPtr<IStorage> child;
        // A child that its listing names but that cannot be opened counts as damage; a failure to
        // create the copy passes its own result.
        if (FAILED(OpenChildStorage(from, element.name, child.Out()))) {
            return MAPI_E_CORRUPT_DATA;
        }
        ComPtr<IStorage> copy;
        HRESULT hr = to->CreateStorage(Ole(element.name), kCreateMode, 0, 0, copy.Out());
        return FAILED(hr) ? hr : CopyStorage(child.Get(), copy.Get(), depth + 1);
    }
    ComPtr<IStream> stream;
    if (FAILED(OpenChildStream(from, element.name, stream.Out()))) {
        return MAPI_E_CORRUPT_DATA;
    }
    // The lambda holds the raw stream, valid because `stream` outlives the CreateStreamInPieces
    // call.
    IStream* const source = stream.Get();
    return CreateStreamInPieces(to, element.name, SizeOf(source),
                                [source](std::uint64_t at, void* buffer, std::size_t count) {
                                    return ReadAt(source, at, buffer, count);
                                });
}

HRESULT CreateStreamInPieces(IStorage* to, const Name& name, std::uint64_t size,
                             const std::function<bool(std::uint64_t, void*, std::size_t)>& readAt) {
    ComPtr<IStream> stream;
    HRESULT hr = to->CreateStream(Ole(name), kCreateMode, 0, 0, stream.Out());
    if (FAILED(hr)) {
        return hr;
    }
    std::string chunk;
    // Pieces are at most kMsgValueInFileFrom bytes, the buffer reused: a size of 2.5 pieces gives
    // two whole pieces, then a half. A size of 0 gives an empty stream.
    for (std::uint64_t at = 0; at < size;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kMsgValueInFileFrom, size - at));
        chunk.resize(count);
        // A failed read leaves the new stream created and partly written.
        if (!readAt(at, chunk.data(), count)) {
            return MAPI_E_CORRUPT_DATA;
        }
        hr = WriteAll(stream.Get(), chunk.data(), count);
        if (FAILED(hr)) {
            return hr;
        }
        at += count;
    }
    return S_OK;
}

} // namespace embedded::layout
