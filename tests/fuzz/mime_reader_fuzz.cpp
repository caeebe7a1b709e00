// libFuzzer target for MIME mail: any bytes as a ".eml" file, and, when they open as an mbox
// file does, as an mbox file; every attachment read as the engine reads one (its names, MIME
// tag, Content-ID, content in pieces and whole, embedded messages down to the last), then one
// attachment taken out for a stub and put back. The rewrite keeps every byte outside the part it
// replaces, a refused one leaves the file as it was, and the reattach gives the file back byte
// for byte; anything else aborts, so that the fuzzer reports it. Built by scripts/fuzz, not by
// the normal build.
#include "platform/embedded/files/durable_replace.h"
#include "platform/embedded/mime_files/mbox_file.h"
#include "platform/embedded/mime_files/mime_message.h"
#include "platform/embedded/mime_files/mime_rewrite.h"
#include "platform/embedded/mime_files/mime_stub.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/unicode/utf8.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using embedded::AttachmentData;
using embedded::MboxMessageRange;
using embedded::MessageData;
using embedded::MimePartPlaces;

// The binary value a link made by the module carries (its record), which the stub keeps.
constexpr ULONG kCarriedTag = 0x7FFA0102;
// The most messages of one mbox file read in full.
constexpr std::size_t kMostMessages = 16;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "mime fuzz: %s\n", what);
    std::abort();
}

// The run's folder, on a file system in memory where there is one: a rewrite syncs its files.
struct Folder {
    std::string path;
    Folder() {
        // As the command-line client runs: no log of the calls, which would grow with every input.
        embedded::SetCallLogEnabled(false);
        std::string pattern = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                              std::string("/filvex-fuzz-mime-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            Fail("no folder for the run");
        }
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Empty again for the next input.
    void Clear() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
        std::filesystem::create_directories(path + "/out", ignored);
    }
};

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// A content read in pieces, forwards and back, as a stream reads it, gives the bytes read whole.
void ReadContent(const embedded::ByteSource& source) {
    const std::uint64_t size = source.Size();
    const std::string* whole = source.Load();
    if (whole == nullptr) {
        return;
    }
    if (whole->size() != size) {
        Fail("a content's size is not the length of its bytes");
    }
    const std::size_t piece = 1 + size / 7;
    std::string bytes(piece, '\0');
    for (std::uint64_t at = 0; at < size; at += piece) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - at));
        if (!source.ReadAt(at, bytes.data(), count) ||
            std::memcmp(bytes.data(), whole->data() + at, count) != 0) {
            Fail("a content read in pieces differs from the content read whole");
        }
    }
    if (size > 0) {
        const std::uint64_t middle = size / 2;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(3, size - middle));
        if (!source.ReadAt(middle, bytes.data(), count) ||
            std::memcmp(bytes.data(), whole->data() + middle, count) != 0) {
            Fail("a content read back from its middle differs");
        }
    }
    char past[4];
    if (source.ReadAt(size, past, sizeof past)) {
        Fail("a content read past its end");
    }
}

// The store keeps its text in UTF-8, whatever charset the message named or misnamed.
void ReadText(const embedded::PropertyBag& object, ULONG tag) {
    const std::optional<std::string> text = object.Text(tag);
    if (text && !embedded::IsWellFormedUtf8(*text)) {
        Fail("a text of the message is not UTF-8");
    }
}

// Every attachment's properties and content, and those of the embedded messages.
void ReadAll(const MessageData& message) {
    for (ULONG tag : {PR_SUBJECT, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS}) {
        ReadText(message, tag);
    }
    (void)message.Time(PR_MESSAGE_DELIVERY_TIME);
    for (const auto& [number, attachment] : message.attachments) {
        for (ULONG tag :
             {PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME, PR_ATTACH_MIME_TAG,
              embedded::PR_ATTACH_CONTENT_ID, PR_ATTACH_LONG_PATHNAME}) {
            ReadText(attachment, tag);
        }
        (void)attachment.Has(PR_ATTACHMENT_HIDDEN);
        const embedded::PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
        if (content != nullptr && content->source) {
            ReadContent(*content->source);
        }
        if (attachment.embedded) {
            ReadAll(*attachment.embedded);
        }
    }
}

// Whether `after` is `before` but for the digits of a Content-Length field, which follow what
// the message's body gained or lost.
bool SameButTheCount(const std::string& before, const std::string& after) {
    if (before == after) {
        return true;
    }
    std::size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at]) {
        ++at;
    }
    while (at > 0 && std::isdigit(static_cast<unsigned char>(before[at - 1])) != 0) {
        --at;
    }
    std::size_t field = at;
    while (field > 0 && (before[field - 1] == ' ' || before[field - 1] == '\t')) {
        --field;
    }
    static const std::string kName = "\ncontent-length:";
    if (field < kName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kName.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(before[field - kName.size() + i])) !=
            kName[i]) {
            return false;
        }
    }
    std::size_t endBefore = at;
    while (endBefore < before.size() &&
           std::isdigit(static_cast<unsigned char>(before[endBefore]))) {
        ++endBefore;
    }
    std::size_t endAfter = at;
    while (endAfter < after.size() && std::isdigit(static_cast<unsigned char>(after[endAfter]))) {
        ++endAfter;
    }
    return endAfter > at && before.compare(endBefore, std::string::npos, after, endAfter) == 0;
}

const MboxMessageRange* RangeOf(const embedded::MimeMessageFile& file) {
    return file.mbox ? &(*file.mbox)[file.index] : nullptr;
}

// Takes one attachment of the message out for a stub with a link to its saved file, as the
// engine does, and puts it back from that file.
void DetachAndReattach(const Folder& folder, embedded::MimeMessageFile file, unsigned choice) {
    const std::string before = ReadWhole(file.nativePath);
    const std::optional<embedded::FileIdentity> identity =
        embedded::IdentityOfFile(file.nativePath);
    if (!identity) {
        return;
    }
    *file.identity = *identity;
    MessageData data;
    MimePartPlaces places;
    if (FAILED(embedded::ReadMimeMessage(file.nativePath, RangeOf(file), data, &places))) {
        return;
    }
    // A signed or encrypted message keeps its parts, as the engine keeps them.
    if (data.Text(PR_MESSAGE_CLASS) != "IPM.Note") {
        return;
    }
    std::vector<ULONG> candidates;
    for (const auto& [number, attachment] : data.attachments) {
        const embedded::PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
        if ((attachment.Method() == ATTACH_BY_VALUE ||
             attachment.Method() == ATTACH_EMBEDDED_MSG) &&
            content != nullptr && content->Bytes() != nullptr) {
            candidates.push_back(number);
        }
    }
    if (candidates.empty()) {
        return;
    }
    const ULONG number = candidates[choice % candidates.size()];
    const AttachmentData& chosen = data.attachments.at(number);
    const std::string content = *chosen.Find(PR_ATTACH_DATA_BIN)->Bytes();
    const std::string name = chosen.Text(PR_ATTACH_LONG_FILENAME)
                                 .value_or(chosen.Text(PR_DISPLAY_NAME).value_or("part"));
    const std::string saved = folder.path + "/out/saved";
    if (!WriteWhole(saved, content)) {
        return;
    }
    data.attachments.erase(number);
    AttachmentData link;
    link.SetLong(PR_ATTACH_METHOD, ATTACH_BY_REFERENCE);
    link.SetText(PR_DISPLAY_NAME, "LinkTo_" + name);
    link.SetText(PR_ATTACH_LONG_PATHNAME, saved);
    link.SetBinary(kCarriedTag, std::string("rec\0ord", 7));
    const ULONG linkNumber = data.nextAttachmentNumber++;
    link.SetLong(PR_ATTACH_NUM, static_cast<LONG>(linkNumber));
    data.attachments.emplace(linkNumber, std::move(link));

    HRESULT hr = embedded::RewriteMimeMessage(file, data);
    const std::string detached = ReadWhole(file.nativePath);
    const std::string kept = embedded::KeptBytesPath(saved);
    if (FAILED(hr)) {
        if (detached != before) {
            Fail("a refused rewrite changed the file");
        }
        return;
    }

    // The stub reads back as a link, where the part was.
    MessageData linked;
    MimePartPlaces stubPlaces;
    if (FAILED(embedded::ReadMimeMessage(file.nativePath, RangeOf(file), linked, &stubPlaces))) {
        Fail("the rewritten message cannot be read");
    }
    std::optional<ULONG> stub;
    for (const auto& [at, attachment] : linked.attachments) {
        if (attachment.Method() == ATTACH_BY_REFERENCE &&
            attachment.Text(PR_ATTACH_LONG_PATHNAME) == saved) {
            stub = at;
        }
    }
    if (!stub) {
        Fail("the stub does not read as a link to the saved file");
    }
    if (linked.attachments.at(*stub).Binary(kCarriedTag) != std::string("rec\0ord", 7)) {
        Fail("the link's record did not come back with the stub");
    }
    if (linked.attachments.size() != data.attachments.size()) {
        Fail("the stub changed the message's other attachments");
    }
    const embedded::MimePartPlace& was = places.at(number);
    const embedded::MimePartPlace& now = stubPlaces[*stub];
    if (now.begin < 0 || now.end < now.begin ||
        static_cast<std::size_t>(now.end) > detached.size() ||
        static_cast<std::size_t>(was.end) > before.size()) {
        Fail("the stub is not where the part was");
    }
    // Every byte outside the part stays (a Content-Length follows the body).
    if (!SameButTheCount(before.substr(0, static_cast<std::size_t>(was.begin)),
                         detached.substr(0, static_cast<std::size_t>(now.begin))) ||
        before.compare(static_cast<std::size_t>(was.end), std::string::npos, detached,
                       static_cast<std::size_t>(now.end)) != 0) {
        Fail("the detach changed bytes outside the part");
    }

    // Back from the saved file; at times under the stub's number, as the store gives it to an
    // attachment rebuilt from its link's record.
    linked.attachments.erase(*stub);
    AttachmentData restored;
    restored.SetLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    restored.SetText(PR_ATTACH_LONG_FILENAME, name);
    restored.SetBinary(PR_ATTACH_DATA_BIN, ReadWhole(saved));
    const ULONG restoredNumber = (choice & 0x80) != 0 ? *stub : linked.nextAttachmentNumber++;
    restored.SetLong(PR_ATTACH_NUM, static_cast<LONG>(restoredNumber));
    linked.attachments.emplace(restoredNumber, std::move(restored));
    hr = embedded::RewriteMimeMessage(file, linked);
    if (FAILED(hr)) {
        std::fprintf(stderr, "mime fuzz: reattach: 0x%08X\n", static_cast<unsigned>(hr));
        Fail("the part of a stub did not come back from its saved file");
    }
    if (ReadWhole(file.nativePath) != before) {
        Fail("detach and reattach did not give the file back byte for byte");
    }
    if (Exists(kept)) {
        Fail("the bytes kept beside the saved file stayed after the reattach");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static const Folder folder;
    folder.Clear();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const unsigned choice = size > 0 ? data[size - 1] : 0;

    const std::string eml = folder.path + "/m.eml";
    if (!WriteWhole(eml, bytes)) {
        return 0;
    }
    MessageData message;
    if (SUCCEEDED(embedded::ReadMimeMessage(eml, nullptr, message))) {
        ReadAll(message);
    }

    const std::string box = folder.path + "/box";
    if (bytes.rfind("From ", 0) != 0 || !WriteWhole(box, bytes) || !embedded::LooksLikeMbox(box)) {
        embedded::MimeMessageFile file;
        file.nativePath = eml;
        DetachAndReattach(folder, std::move(file), choice);
        return 0;
    }
    std::optional<std::vector<MboxMessageRange>> ranges = embedded::ListMboxMessages(box);
    if (!ranges || ranges->empty()) {
        return 0;
    }
    for (std::size_t i = 0; i < ranges->size() && i < kMostMessages; ++i) {
        MessageData one;
        if (SUCCEEDED(embedded::ReadMimeMessage(box, &(*ranges)[i], one))) {
            ReadAll(one);
        }
    }
    embedded::MimeMessageFile file;
    file.nativePath = box;
    file.mbox = std::make_shared<std::vector<MboxMessageRange>>(*ranges);
    file.index = (choice / 7) % ranges->size();
    DetachAndReattach(folder, std::move(file), choice);
    return 0;
}
