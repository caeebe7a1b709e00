// A splice of a MIME message's file: the changed attachments are paired with the parts they
// replace, the stubs and restored parts are made, and the new file takes the old one's place
// only when every saved file and kept part it relies on is on the disk.
#include "platform/embedded/mime_files/mime_rewrite.h"

#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/mime_files/mime_message.h"
#include "platform/embedded/mime_files/mime_placement.h"
#include "platform/embedded/mime_files/mime_stub.h"
#include "platform/embedded/trace/run_watch.h"
#include "platform/ole_storage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <glib.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace embedded {
namespace {

constexpr std::size_t kBlock = 1 << 16;

// A native file open for reading, closed with its owner.
class ReadFile {
  public:
    explicit ReadFile(const std::string& nativePath)
        : descriptor(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    bool Open() const { return descriptor >= 0; }
    // Exactly `count` bytes at `offset`.
    bool Read(std::uint64_t offset, std::size_t count, std::string& bytes) const {
        bytes.resize(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(descriptor, bytes.data() + done, count - done,
                                        static_cast<off_t>(offset + done));
            if (got <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // The bytes [from, to) handed on block by block.
    bool Each(std::uint64_t from, std::uint64_t to,
              const std::function<bool(const std::string&)>& take) const {
        std::string block;
        for (std::uint64_t at = from; at < to;) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - at));
            if (!Read(at, count, block) || !take(block)) {
                return false;
            }
            at += count;
        }
        return true;
    }
    std::optional<std::uint64_t> Size() const {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(status.st_size);
    }

  private:
    int descriptor;
};

// The bytes of a value (in memory or left in its file) handed on block by block.
bool EachOfValue(const PropertyValue& value, const std::function<bool(const std::string&)>& take) {
    if (!value.source) {
        return take(value.bytes);
    }
    const std::uint64_t size = value.source->Size();
    std::string block;
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
        block.resize(count);
        if (!value.source->ReadAt(at, block.data(), count) || !take(block)) {
            return false;
        }
        at += count;
    }
    return true;
}

struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
};

std::optional<Digest> DigestOfValue(const PropertyValue& value) {
    Sha256Text sha;
    Digest digest;
    if (!EachOfValue(value, [&](const std::string& block) {
            sha.Feed(block.data(), block.size());
            digest.size += block.size();
            return true;
        })) {
        return std::nullopt;
    }
    digest.sha256 = sha.Finish();
    return digest;
}

std::optional<Digest> DigestOfFile(const std::string& nativePath) {
    ReadFile file(nativePath);
    const std::optional<std::uint64_t> size = file.Open() ? file.Size() : std::nullopt;
    if (!size) {
        return std::nullopt;
    }
    Sha256Text sha;
    if (!file.Each(0, *size, [&](const std::string& block) {
            sha.Feed(block.data(), block.size());
            return true;
        })) {
        return std::nullopt;
    }
    return Digest{*size, sha.Finish()};
}

// What takes the place of the bytes [begin, end) of the old file.
struct Replacement {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::function<bool(Sink&)> write;
    // How many bytes `write` puts out.
    std::uint64_t size = 0;
};

bool WriteSplice(const ReadFile& original, std::uint64_t size,
                 const std::vector<Replacement>& replacements, Sink& sink) {
    std::uint64_t at = 0;
    for (const Replacement& replacement : replacements) {
        const auto begin = static_cast<std::uint64_t>(replacement.begin);
        if (!original.Each(at, begin, [&](const std::string& block) { return sink.Put(block); }) ||
            !replacement.write(sink)) {
            return false;
        }
        at = static_cast<std::uint64_t>(replacement.end);
    }
    return original.Each(at, size, [&](const std::string& block) { return sink.Put(block); }) &&
           sink.ok;
}

// How the content bytes [contentBegin, end) come back from the decoded content: as they are,
// as base64 in lines, or not at all (then they are to be kept).
void ChooseForm(const ReadFile& original, const MimePartPlace& place, const PropertyValue& decoded,
                DetachedPart& part) {
    const auto begin = static_cast<std::uint64_t>(place.contentBegin);
    const auto end = static_cast<std::uint64_t>(place.end);
    const std::string& lineEnd = place.lineEnd;
    // The line ends at the very end of the content, which an encoder does not write.
    std::uint64_t core = end;
    std::uint32_t trailing = 0;
    std::string tail;
    while (core - begin >= lineEnd.size() &&
           original.Read(core - lineEnd.size(), lineEnd.size(), tail) && tail == lineEnd) {
        core -= lineEnd.size();
        ++trailing;
    }
    Sha256Text whole;
    Sha256Text withoutTrailing;
    std::uint64_t firstLine = 0;
    bool lineFound = false;
    std::uint64_t at = begin;
    original.Each(begin, end, [&](const std::string& block) {
        whole.Feed(block.data(), block.size());
        const std::uint64_t inCore =
            core > at ? std::min<std::uint64_t>(core - at, block.size()) : 0;
        withoutTrailing.Feed(block.data(), static_cast<std::size_t>(inCore));
        if (!lineFound) {
            const std::size_t newline = block.find('\n');
            if (newline != std::string::npos) {
                firstLine += newline;
                lineFound = true;
            } else {
                firstLine += block.size();
            }
        }
        at += block.size();
        return true;
    });
    part.encodedSha256 = whole.Finish();
    const std::string coreSha = withoutTrailing.Finish();
    if (part.encodedSha256 == part.sha256 && end - begin == part.size) {
        part.form = ContentForm::kIdentity;
        return;
    }
    if (lineFound && lineEnd == "\r\n" && firstLine > 0) {
        --firstLine;
    }
    const auto lineLength = static_cast<std::uint32_t>(lineFound ? firstLine : core - begin);
    if (lineLength > 0 && lineLength % 4 == 0) {
        Base64Lines encoder(lineLength, lineEnd);
        Sha256Text encoded;
        EachOfValue(decoded, [&](const std::string& block) {
            const std::string out = encoder.Feed(block.data(), block.size());
            encoded.Feed(out.data(), out.size());
            return true;
        });
        const std::string last = encoder.Finish();
        encoded.Feed(last.data(), last.size());
        if (encoded.Finish() == coreSha) {
            part.form = ContentForm::kBase64;
            part.lineLength = lineLength;
            part.trailingLineEnds = trailing;
            return;
        }
    }
    part.form = ContentForm::kKept;
}

// The digits of the message's Content-Length field (mbox writers that count the body's bytes
// put it there), as [begin, end) of the file, when its header block from `begin` has one.
struct CountField {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t value = 0;
    // The digits are the value as a count is written anew (no leading zero), so that a count
    // changed and changed back is the field it was.
    bool plain = true;
};
std::optional<CountField> ContentLengthField(const ReadFile& file, std::uint64_t begin,
                                             std::uint64_t end) {
    std::string headers;
    const std::uint64_t count = std::min<std::uint64_t>(end - begin, 1 << 20);
    if (!file.Read(begin, static_cast<std::size_t>(count), headers)) {
        return std::nullopt;
    }
    const std::size_t blockEnd = std::min(headers.find("\n\n"), headers.find("\n\r\n"));
    std::string lower = "\n" + headers.substr(0, blockEnd);
    for (char& c : lower) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    const std::size_t at = lower.find("\ncontent-length:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // `lower` starts one byte before the file's header block.
    std::size_t digits = at + 16;
    while (digits < lower.size() && (lower[digits] == ' ' || lower[digits] == '\t')) {
        ++digits;
    }
    std::size_t last = digits;
    while (last < lower.size() && g_ascii_isdigit(lower[last])) {
        ++last;
    }
    if (last == digits || last - digits > 18) {
        return std::nullopt;
    }
    CountField field;
    field.begin = begin + digits - 1;
    field.end = begin + last - 1;
    field.value = std::stoull(lower.substr(digits, last - digits));
    field.plain = lower[digits] != '0' || last - digits == 1;
    return field;
}

// The stub of a whole message holds the message's fields, its Content-Length among them: it
// counts the stub's body, from the count it had moved by what the body gained or lost.
bool CountStubBody(std::string& stub, const std::string& lineEnd, const CountField& count,
                   std::int64_t oldBody) {
    const std::size_t blockEnd = stub.find(lineEnd + lineEnd);
    if (blockEnd == std::string::npos) {
        return false;
    }
    const std::size_t bodyStart = blockEnd + 2 * lineEnd.size();
    const std::int64_t counted = static_cast<std::int64_t>(count.value) +
                                 static_cast<std::int64_t>(stub.size() - bodyStart) - oldBody;
    std::string lower = "\n" + stub.substr(0, blockEnd);
    for (char& c : lower) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    const std::size_t at = lower.find("\ncontent-length:");
    if (counted < 0 || at == std::string::npos) {
        return false;
    }
    // `lower` starts one byte before the stub.
    std::size_t digits = at + 16 - 1;
    while (digits < stub.size() && (stub[digits] == ' ' || stub[digits] == '\t')) {
        ++digits;
    }
    std::size_t last = digits;
    while (last < stub.size() && g_ascii_isdigit(stub[last])) {
        ++last;
    }
    stub.replace(digits, last - digits, std::to_string(counted));
    return true;
}

// A change the file cannot take: the run is told why, and the file stays as it was.
HRESULT Refuse(const MimeMessageFile& file, const char* reason) {
    if (RunWatcher* watcher = CurrentRunWatcher()) {
        watcher->CallFailed("SaveChanges", file.nativePath, reason);
    }
    return MAPI_E_NO_SUPPORT;
}

bool IsLink(const AttachmentData& attachment) {
    const LONG method = attachment.Method();
    return method == ATTACH_BY_REFERENCE || method == ATTACH_BY_REF_RESOLVE;
}

} // namespace

HRESULT RewriteMimeMessage(MimeMessageFile& file, MessageData& data) {
    // A rewrite of this file that still waits for a barrier is the file now.
    if (PlacementWaiting(file.nativePath)) {
        const HRESULT committed = CommitPlacements();
        if (FAILED(committed)) {
            return committed;
        }
    }
    std::optional<MboxLock> locked;
    const MboxMessageRange* range = nullptr;
    if (file.mbox) {
        if (file.index >= file.mbox->size()) {
            return MAPI_E_OBJECT_CHANGED;
        }
        range = &(*file.mbox)[file.index];
        locked.emplace(file.nativePath);
        if (FAILED(locked->result)) {
            return locked->result;
        }
    }
    if (IdentityOfFile(file.nativePath) != *file.identity) {
        return MAPI_E_OBJECT_CHANGED;
    }
    MessageData original;
    MimePartPlaces places;
    HRESULT hr = ReadMimeMessage(file.nativePath, range, original, &places);
    if (FAILED(hr)) {
        return hr;
    }
    ReadFile source(file.nativePath);
    const std::optional<std::uint64_t> size = source.Open() ? source.Size() : std::nullopt;
    if (!size) {
        return MAPI_E_NO_ACCESS;
    }
    const std::optional<CountField> contentLength = ContentLengthField(
        source, range != nullptr ? range->begin : 0, range != nullptr ? range->end : *size);
    // Attachments made since the message was read, in the order they were made. One made in
    // place of another may hold its number (an attachment rebuilt from its link's record takes
    // the number it had once the link has gone): a link where a part was, or a part where a
    // link was, is new.
    const auto madeInPlace = [&](ULONG number, const AttachmentData& attachment) {
        const auto was = original.attachments.find(number);
        return was != original.attachments.end() && IsLink(was->second) != IsLink(attachment);
    };
    std::vector<ULONG> added;
    for (const auto& [number, attachment] : data.attachments) {
        if (original.attachments.count(number) == 0 || madeInPlace(number, attachment)) {
            added.push_back(number);
        }
    }
    std::set<ULONG> used;
    std::vector<Replacement> replacements;
    // Kept content bytes to write before the message, and kept bytes that go with their stubs.
    std::vector<std::pair<std::string, Replacement>> keptBytes;
    std::vector<std::string> keptBytesGone;
    for (const auto& [number, was] : original.attachments) {
        const MimePartPlace& place = places[number];
        const auto now = data.attachments.find(number);
        if (now != data.attachments.end() && !madeInPlace(number, now->second)) {
            const AttachmentData& attachment = now->second;
            if (attachment.embedded &&
                attachment.embedded->attachments.size() != place.embeddedAttachments) {
                // An embedded message's own attachments are not taken out of MIME mail.
                return Refuse(file,
                              "an attachment of an embedded message does not leave MIME mail");
            }
            const std::optional<std::string> path = attachment.Text(PR_ATTACH_LONG_PATHNAME);
            if (IsLink(attachment) && place.detached && place.replaceable && path &&
                *path != place.detached->path) {
                // A link moved with its file: the stub names the new place.
                DetachedPart moved = *place.detached;
                moved.path = *path;
                const std::string native = ToNativePath(*path).value_or(*path);
                std::string stub = StubPart(moved, native, place.lineEnd, place.wholeMessage);
                if (place.wholeMessage && contentLength &&
                    !CountStubBody(stub, place.lineEnd, *contentLength,
                                   place.end - place.contentBegin)) {
                    return Refuse(file, "its Content-Length cannot be kept right");
                }
                replacements.push_back({place.begin, place.end,
                                        [stub](Sink& sink) { return sink.Put(stub); },
                                        stub.size()});
            } else if (IsLink(attachment) && path != was.Text(PR_ATTACH_LONG_PATHNAME)) {
                return Refuse(file, "a link of another program cannot be changed");
            }
            continue;
        }
        if (!place.replaceable) {
            return Refuse(file, "the part's bytes are not where the parser found them");
        }
        if (place.detached) {
            // A stub whose file came back: the attachment made of the file's bytes is the one.
            const DetachedPart detached = *place.detached;
            std::optional<ULONG> match;
            for (ULONG candidate : added) {
                const AttachmentData& attachment = data.attachments.at(candidate);
                const PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
                if (used.count(candidate) > 0) {
                    continue;
                }
                // A message comes back as an embedded message of the file it was saved as; its
                // bytes as they came are the kept ones.
                if (detached.message && attachment.Method() == ATTACH_EMBEDDED_MSG) {
                    match = candidate;
                    break;
                }
                if (attachment.Method() != ATTACH_BY_VALUE || content == nullptr) {
                    continue;
                }
                const std::optional<Digest> digest = DigestOfValue(*content);
                // The file as the link's target holds it: the content, or the content as the
                // save changed it (summary properties written into it).
                if (digest &&
                    ((digest->sha256 == detached.sha256 && digest->size == detached.size) ||
                     (!detached.fileSha256.empty() && digest->sha256 == detached.fileSha256))) {
                    match = candidate;
                    break;
                }
            }
            if (!match) {
                return Refuse(
                    file, "no attachment made of its saved file brings the part of a stub back");
            }
            used.insert(*match);
            const PropertyValue* found = data.attachments.at(*match).Find(PR_ATTACH_DATA_BIN);
            const PropertyValue content = found != nullptr ? *found : PropertyValue();
            if (detached.form != ContentForm::kKept && found == nullptr) {
                return Refuse(
                    file, "no attachment made of its saved file brings the part of a stub back");
            }
            const std::string lineEnd = place.lineEnd;
            std::string keptPath;
            std::uint64_t restored = detached.headers.size() + detached.size;
            if (detached.form == ContentForm::kKept) {
                keptPath = KeptBytesPath(ToNativePath(detached.path).value_or(detached.path));
                const std::optional<Digest> kept = DigestOfFile(keptPath);
                if (!kept || kept->sha256 != detached.encodedSha256) {
                    return Refuse(file,
                                  "the bytes kept beside the saved file are missing or changed");
                }
                keptBytesGone.push_back(keptPath);
                restored = detached.headers.size() + kept->size;
            } else if (detached.form == ContentForm::kBase64) {
                const std::uint64_t characters = (detached.size + 2) / 3 * 4;
                const std::uint64_t lines =
                    detached.lineLength == 0
                        ? 1
                        : (characters + detached.lineLength - 1) / detached.lineLength;
                restored = detached.headers.size() + characters +
                           (lines > 0 ? lines - 1 : 0) * lineEnd.size() +
                           detached.trailingLineEnds * lineEnd.size();
            }
            replacements.push_back(
                {place.begin, place.end,
                 [detached, content, lineEnd, keptPath](Sink& sink) {
                     if (!sink.Put(detached.headers)) {
                         return false;
                     }
                     switch (detached.form) {
                     case ContentForm::kIdentity:
                         return EachOfValue(
                             content, [&](const std::string& block) { return sink.Put(block); });
                     case ContentForm::kBase64: {
                         Base64Lines encoder(detached.lineLength, lineEnd);
                         if (!EachOfValue(content, [&](const std::string& block) {
                                 return sink.Put(encoder.Feed(block.data(), block.size()));
                             })) {
                             return false;
                         }
                         std::string last = encoder.Finish();
                         for (std::uint32_t i = 0; i < detached.trailingLineEnds; ++i) {
                             last += lineEnd;
                         }
                         return sink.Put(last);
                     }
                     default: {
                         ReadFile kept(keptPath);
                         const std::optional<std::uint64_t> keptSize =
                             kept.Open() ? kept.Size() : std::nullopt;
                         return keptSize && kept.Each(0, *keptSize, [&](const std::string& block) {
                             return sink.Put(block);
                         });
                     }
                     }
                 },
                 restored});
            continue;
        }
        if (IsLink(was)) {
            // Another program's stub whose file came back: the part is made anew, base64, from
            // the attachment made of the file; what the part was byte for byte nobody kept.
            const std::optional<std::string> path = was.Text(PR_ATTACH_LONG_PATHNAME);
            const std::optional<Digest> linked =
                path ? DigestOfFile(ToNativePath(*path).value_or(*path)) : std::nullopt;
            std::optional<ULONG> match;
            for (ULONG candidate : added) {
                const AttachmentData& attachment = data.attachments.at(candidate);
                const PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
                if (used.count(candidate) > 0 || attachment.Method() != ATTACH_BY_VALUE ||
                    content == nullptr) {
                    continue;
                }
                const std::optional<Digest> digest = DigestOfValue(*content);
                if (digest && linked && digest->sha256 == linked->sha256) {
                    match = candidate;
                    break;
                }
            }
            if (!match) {
                return Refuse(
                    file, "no attachment made of its linked file brings the part of a stub back");
            }
            if (place.wholeMessage && contentLength) {
                return Refuse(file, "its Content-Length cannot be kept right");
            }
            used.insert(*match);
            std::string stubHeaders;
            if (!source.Read(static_cast<std::uint64_t>(place.begin),
                             static_cast<std::size_t>(place.contentBegin - place.begin),
                             stubHeaders)) {
                return MAPI_E_NO_ACCESS;
            }
            const std::string lineEnd = place.lineEnd;
            const std::string headers = HeadersOfReturningPart(stubHeaders, lineEnd);
            constexpr std::uint32_t kLineLength = 76;
            const std::uint64_t characters = (linked->size + 2) / 3 * 4;
            const std::uint64_t lines = (characters + kLineLength - 1) / kLineLength;
            const PropertyValue content = *data.attachments.at(*match).Find(PR_ATTACH_DATA_BIN);
            replacements.push_back(
                {place.begin, place.end,
                 [headers, content, lineEnd](Sink& sink) {
                     Base64Lines encoder(kLineLength, lineEnd);
                     return sink.Put(headers) &&
                            EachOfValue(content,
                                        [&](const std::string& block) {
                                            return sink.Put(
                                                encoder.Feed(block.data(), block.size()));
                                        }) &&
                            sink.Put(encoder.Finish());
                 },
                 headers.size() + characters + (lines > 0 ? lines - 1 : 0) * lineEnd.size()});
            continue;
        }
        // A part taken out: the link made for its saved file, which holds its content.
        const PropertyValue* decoded = was.Find(PR_ATTACH_DATA_BIN);
        const std::optional<Digest> digest =
            decoded != nullptr ? DigestOfValue(*decoded) : std::nullopt;
        const bool message = was.Method() == ATTACH_EMBEDDED_MSG;
        if (!digest || (was.Method() != ATTACH_BY_VALUE && !message)) {
            return Refuse(file, "the attachment's content cannot be read");
        }
        std::optional<ULONG> match;
        std::string savedNative;
        std::optional<Digest> savedDigest;
        for (int pass = 0; pass < 2 && !match; ++pass) {
            for (ULONG candidate : added) {
                const AttachmentData& attachment = data.attachments.at(candidate);
                const std::optional<std::string> path = attachment.Text(PR_ATTACH_LONG_PATHNAME);
                if (used.count(candidate) > 0 || !IsLink(attachment) || !path) {
                    continue;
                }
                const std::string native = ToNativePath(*path).value_or(*path);
                // The file as saved first; else the next link made, in the order made (a
                // command run on the saved file may have changed it).
                const std::optional<Digest> saved = pass == 0 ? DigestOfFile(native) : std::nullopt;
                if (pass == 1 || (saved && saved->sha256 == digest->sha256)) {
                    match = candidate;
                    savedNative = native;
                    savedDigest = pass == 0 ? saved : DigestOfFile(native);
                    break;
                }
            }
        }
        if (!match) {
            // Taken out without a link: nothing would bring it back.
            return Refuse(file, "an attachment without a link to its saved file would be lost");
        }
        used.insert(*match);
        DetachedPart part;
        part.path = *data.attachments.at(*match).Text(PR_ATTACH_LONG_PATHNAME);
        // The part's own name; for a message without one, the name its link shows.
        part.fileName = was.Text(PR_ATTACH_LONG_FILENAME)
                            .value_or(was.Text(PR_DISPLAY_NAME).value_or(std::string()));
        if (part.fileName.empty()) {
            const std::string shown =
                data.attachments.at(*match).Text(PR_DISPLAY_NAME).value_or(std::string());
            part.fileName = shown.rfind("LinkTo_", 0) == 0 ? shown.substr(7) : shown;
        }
        if (part.fileName.empty()) {
            part.fileName = NameOfPath(savedNative);
        }
        part.message = message;
        // The values are keyed by property identifier; each holds its whole tag.
        for (const auto& [id, value] : data.attachments.at(*match).Values()) {
            if (PROP_TYPE(value.tag) == PT_BINARY &&
                PROP_ID(value.tag) != PROP_ID(PR_ATTACH_DATA_BIN)) {
                part.carried.emplace_back(value.tag, value.Bytes() != nullptr ? *value.Bytes()
                                                                              : std::string());
            }
        }
        part.size = digest->size;
        part.sha256 = digest->sha256;
        if (!source.Read(static_cast<std::uint64_t>(place.begin),
                         static_cast<std::size_t>(place.contentBegin - place.begin),
                         part.headers)) {
            return MAPI_E_NO_ACCESS;
        }
        ChooseForm(source, place, *decoded, part);
        if (file.mbox) {
            // The part's bytes in an mbox file are escaped as the file escapes them: the kept
            // bytes bring them back as they were.
            part.form = ContentForm::kKept;
        }
        if (message || !savedDigest || savedDigest->sha256 != digest->sha256) {
            // The saved file is not the content as it came: only the bytes kept bring it back.
            part.form = ContentForm::kKept;
            part.fileSha256 = savedDigest ? savedDigest->sha256 : std::string();
        }
        if (part.form == ContentForm::kKept) {
            const std::int64_t begin = place.contentBegin;
            const std::int64_t end = place.end;
            const ReadFile* from = &source;
            keptBytes.push_back(
                {KeptBytesPath(savedNative), Replacement{begin, end,
                                                         [from, begin, end](Sink& sink) {
                                                             return from->Each(
                                                                 static_cast<std::uint64_t>(begin),
                                                                 static_cast<std::uint64_t>(end),
                                                                 [&](const std::string& block) {
                                                                     return sink.Put(block);
                                                                 });
                                                         },
                                                         static_cast<std::uint64_t>(end - begin)}});
        }
        std::string stub = StubPart(part, savedNative, place.lineEnd, place.wholeMessage);
        if (place.wholeMessage && contentLength &&
            !CountStubBody(stub, place.lineEnd, *contentLength, place.end - place.contentBegin)) {
            return Refuse(file, "its Content-Length cannot be kept right");
        }
        replacements.push_back(
            {place.begin, place.end, [stub](Sink& sink) { return sink.Put(stub); }, stub.size()});
    }
    if (used.size() != added.size()) {
        // An attachment added that replaces no part.
        return Refuse(file, "an attachment was added that replaces no stub");
    }
    if (replacements.empty()) {
        return S_OK;
    }
    const bool countInStub =
        std::any_of(replacements.begin(), replacements.end(), [&](const Replacement& r) {
            return contentLength && r.begin <= static_cast<std::int64_t>(contentLength->begin) &&
                   static_cast<std::int64_t>(contentLength->end) <= r.end;
        });
    if (contentLength && !countInStub && !contentLength->plain) {
        return Refuse(file, "its Content-Length cannot be kept right");
    }
    if (contentLength && !countInStub) {
        // The body's count follows what the body gained or lost.
        std::int64_t change = 0;
        for (const Replacement& replacement : replacements) {
            change +=
                static_cast<std::int64_t>(replacement.size) - (replacement.end - replacement.begin);
        }
        const std::int64_t counted = static_cast<std::int64_t>(contentLength->value) + change;
        if (counted < 0) {
            return Refuse(file, "its Content-Length cannot be kept right");
        }
        const std::string digits = std::to_string(counted);
        replacements.push_back({static_cast<std::int64_t>(contentLength->begin),
                                static_cast<std::int64_t>(contentLength->end),
                                [digits](Sink& sink) { return sink.Put(digits); }, digits.size()});
    }
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
    for (auto& [path, bytes] : keptBytes) {
        hr = WriteDurableFile(path, bytes.write);
        if (FAILED(hr)) {
            return hr;
        }
    }
    const auto write = [&](Sink& sink) { return WriteSplice(source, *size, replacements, sink); };
    // The new file must read as the message written: every other message of an mbox file where
    // it was, and this one with as many attachments as it has (each part given way to its stub,
    // each stub to its part). A splice the parser would read otherwise is refused before the
    // new file takes the old one's place.
    const ReadBackCheck check = [&](const std::string& written) -> HRESULT {
        std::optional<std::vector<MboxMessageRange>> ranges;
        const MboxMessageRange* at = nullptr;
        if (file.mbox) {
            ranges = ListMboxMessages(written);
            if (!ranges || ranges->size() != file.mbox->size()) {
                return Refuse(file, "the new file would not hold its messages where they were");
            }
            at = &(*ranges)[file.index];
        }
        MessageData readBack;
        if (FAILED(ReadMimeMessage(written, at, readBack)) ||
            readBack.attachments.size() != original.attachments.size()) {
            return Refuse(file, "the new message would not read as the one written");
        }
        return S_OK;
    };
    std::string readFrom;
    if (file.mbox) {
        hr = RewriteMboxFile(file, write, check);
        readFrom = file.nativePath;
        range = SUCCEEDED(hr) ? &(*file.mbox)[file.index] : nullptr;
    } else if (IsMaildirMessage(file.nativePath)) {
        readFrom = file.nativePath;
        hr = RewriteMaildirMessage(file, write, check, readFrom);
    } else {
        hr = RewriteEmlFile(file, write, check, readFrom);
    }
    if (FAILED(hr)) {
        return hr;
    }
    MessageData saved;
    hr = ReadMimeMessage(readFrom, range, saved);
    if (FAILED(hr)) {
        return hr;
    }
    data = std::move(saved);
    // The parts kept beside their files are back in the message: they go once it is on the disk.
    if (!keptBytesGone.empty()) {
        hr = DurableNow();
        if (FAILED(hr)) {
            return hr;
        }
        for (const std::string& path : keptBytesGone) {
            if (::unlink(path.c_str()) == 0) {
                NoteUnsynced(path);
                if (!DurableAtBarriers()) {
                    SyncFolderOf(path);
                }
            }
        }
    }
    return S_OK;
}

} // namespace embedded
