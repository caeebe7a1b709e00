// A MIME message read with GMime: the parser reads the headers and finds each part's bytes in
// the file without copying them (a persistent stream), and a part's content is decoded from its
// bytes in the file block by block whenever it is read.
#include "platform/embedded/mime_files/mime_message.h"

#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/unicode/utf16.h"
#include "platform/embedded/unicode/utf8.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace embedded {
namespace {

// Deeper than any real mail: a message nested without end is read down to here.
constexpr int kDeepestMessage = 32;
constexpr std::size_t kBlock = 1 << 16;
// Seconds from 1601-01-01 (FILETIME's start) to 1970-01-01.
constexpr std::int64_t kUnixEpochSeconds = 11644473600LL;

void StartGMime() {
    static std::once_flag started;
    std::call_once(started, [] { g_mime_init(); });
}

// One reference to a GObject, let go with the owner.
template <typename T> class Ref {
  public:
    Ref() = default;
    explicit Ref(T* object) : object(object) {}
    Ref(const Ref& other) : object(other.object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
    }
    Ref& operator=(const Ref& other) {
        Ref copy(other);
        std::swap(object, copy.object);
        return *this;
    }
    ~Ref() {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
    static Ref Take(T* object) { return Ref(object); }
    static Ref Share(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return Ref(object);
    }
    T* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }

  private:
    T* object = nullptr;
};

std::string Owned(char* text) {
    std::string value = text != nullptr ? text : "";
    g_free(text);
    return value;
}

// The store keeps its text in UTF-8. GMime gives a name in a charset it cannot convert from
// (RFC 2231's "filename*=x-unknown''...") as the bytes it had: those read as undeclared 8-bit
// text reads, in the charsets GMime falls back to.
std::string Utf8Text(const char* text) {
    if (text == nullptr) {
        return std::string();
    }
    if (IsWellFormedUtf8(text)) {
        return text;
    }
    std::string decoded = Owned(g_mime_utils_decode_8bit(nullptr, text, std::strlen(text)));
    // GMime passes some bytes that are no UTF-8 as they are (a lead byte past U+10FFFF): each
    // stands for U+FFFD.
    if (!IsWellFormedUtf8(decoded)) {
        decoded = Utf8FromUtf16(Utf16FromUtf8(decoded, Malformed::Replace), Malformed::Replace);
    }
    return decoded;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return text;
}

// The parts of one message file share its file stream, whose reads seek the one descriptor.
// Their streams share the descriptor without owning it: the file stream keeps it open.
struct OpenMessageFile {
    std::mutex lock;
    GMimeStream* stream = nullptr;
    ~OpenMessageFile() {
        if (stream != nullptr) {
            g_object_unref(stream);
        }
    }
};

// A part's content, decoded from its bytes in the file as it is read: in order it is decoded
// once, and a read that goes back starts the decoding again. Nothing is held but one block.
class PartContent final : public ByteSource {
  public:
    PartContent(Ref<GMimeStream> encoded, GMimeContentEncoding encoding, bool mboxEscaped,
                std::shared_ptr<OpenMessageFile> file)
        : encoded(std::move(encoded)), encoding(encoding), mboxEscaped(mboxEscaped),
          file(std::move(file)) {}

    std::uint64_t Size() const override {
        std::lock_guard<std::mutex> hold(file->lock);
        if (!size) {
            Restart();
            while (!ended && DecodeMore()) {
                pending.clear();
            }
            size = failed ? 0 : produced;
            // The next read starts from the beginning again.
            started = false;
        }
        return *size;
    }

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const override {
        std::lock_guard<std::mutex> hold(file->lock);
        std::uint64_t pendingStart = produced - pending.size();
        if (!started || offset < pendingStart) {
            Restart();
            pendingStart = 0;
        }
        while (produced < offset + count && !ended) {
            if (!DecodeMore()) {
                return false;
            }
            pendingStart = produced - pending.size();
            // What lies before the read is not kept.
            if (offset > pendingStart) {
                const std::uint64_t drop =
                    std::min<std::uint64_t>(offset - pendingStart, pending.size());
                pending.erase(0, drop);
                pendingStart += drop;
            }
        }
        if (produced < offset + count || offset < pendingStart) {
            return false;
        }
        std::memcpy(buffer, pending.data() + (offset - pendingStart), count);
        return true;
    }

  private:
    bool Decodes() const {
        return encoding == GMIME_CONTENT_ENCODING_BASE64 ||
               encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
               encoding == GMIME_CONTENT_ENCODING_UUENCODE;
    }

    void Restart() const {
        g_mime_stream_reset(encoded.get());
        g_mime_encoding_init_decode(&decoder, encoding);
        // uuencoded content is decoded by the filter, which finds its "begin" line.
        uuFilter = encoding == GMIME_CONTENT_ENCODING_UUENCODE
                       ? Ref<GMimeFilter>::Take(g_mime_filter_basic_new(encoding, FALSE))
                       : Ref<GMimeFilter>();
        unescaper = MboxUnescaper();
        pending.clear();
        produced = 0;
        ended = false;
        failed = false;
        started = true;
    }

    // What a base64 text cut short still holds: the bytes of its last two or three characters,
    // as other readers give them.
    std::string Base64Rest() const {
        if (encoding != GMIME_CONTENT_ENCODING_BASE64) {
            return std::string();
        }
        const std::uint32_t bits = decoder.save;
        if (decoder.state == 2) {
            return std::string(1, static_cast<char>((bits >> 4) & 0xFF));
        }
        if (decoder.state == 3) {
            return std::string{static_cast<char>((bits >> 10) & 0xFF),
                               static_cast<char>((bits >> 2) & 0xFF)};
        }
        return std::string();
    }

    // One more block decoded onto `pending`; false when the file could not be read.
    bool DecodeMore() const {
        char block[kBlock];
        gssize count = g_mime_stream_read(encoded.get(), block, sizeof(block));
        // A bounded stream read at its end says -1 with its end reached.
        if (count < 0 && g_mime_stream_eos(encoded.get())) {
            count = 0;
        }
        if (count < 0) {
            failed = true;
            ended = true;
            return false;
        }
        std::string raw;
        if (mboxEscaped) {
            raw = unescaper.Feed(block, static_cast<std::size_t>(count));
            if (count == 0) {
                raw += unescaper.Finish();
            }
        } else {
            raw.assign(block, static_cast<std::size_t>(count));
        }
        if (!Decodes()) {
            pending += raw;
            produced += raw.size();
        } else if (uuFilter) {
            char* out = nullptr;
            std::size_t length = 0;
            std::size_t prespace = 0;
            if (count == 0) {
                g_mime_filter_complete(uuFilter.get(), raw.data(), raw.size(), 0, &out, &length,
                                       &prespace);
            } else {
                g_mime_filter_filter(uuFilter.get(), raw.data(), raw.size(), 0, &out, &length,
                                     &prespace);
            }
            pending.append(out, length);
            produced += length;
        } else {
            std::string out(g_mime_encoding_outlen(&decoder, raw.size()) + 3, '\0');
            const std::size_t length =
                count == 0 ? g_mime_encoding_flush(&decoder, raw.data(), raw.size(), out.data())
                           : g_mime_encoding_step(&decoder, raw.data(), raw.size(), out.data());
            out.resize(length);
            if (count == 0) {
                out += Base64Rest();
            }
            pending += out;
            produced += out.size();
        }
        if (count == 0) {
            ended = true;
        }
        return true;
    }

    Ref<GMimeStream> encoded;
    GMimeContentEncoding encoding;
    bool mboxEscaped;
    std::shared_ptr<OpenMessageFile> file;
    mutable GMimeEncoding decoder{};
    mutable Ref<GMimeFilter> uuFilter;
    mutable MboxUnescaper unescaper;
    mutable std::string pending;
    mutable std::uint64_t produced = 0;
    mutable bool ended = false;
    mutable bool failed = false;
    mutable bool started = false;
    mutable std::optional<std::uint64_t> size;
};

FILETIME FileTimeOf(GDateTime* time) {
    const std::int64_t seconds = g_date_time_to_unix(time) + kUnixEpochSeconds;
    return FileTimeFromTicks(seconds * 10000000LL + g_date_time_get_microsecond(time) * 10LL);
}

// When the message arrived: the date of its first (newest) Received header, else its Date.
std::optional<FILETIME> ArrivalTime(GMimeMessage* message) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Received") != 0) {
            continue;
        }
        const char* value = g_mime_header_get_value(header);
        const char* semicolon = value != nullptr ? std::strrchr(value, ';') : nullptr;
        if (semicolon == nullptr) {
            break;
        }
        GDateTime* date = g_mime_utils_header_decode_date(semicolon + 1);
        if (date != nullptr) {
            const FILETIME time = FileTimeOf(date);
            g_date_time_unref(date);
            return time;
        }
        break;
    }
    if (GDateTime* date = g_mime_message_get_date(message)) {
        return FileTimeOf(date);
    }
    return std::nullopt;
}

// The first mailbox of the From header, inside a group too.
InternetAddressMailbox* FirstMailbox(InternetAddressList* list) {
    if (list == nullptr) {
        return nullptr;
    }
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            return INTERNET_ADDRESS_MAILBOX(address);
        }
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (InternetAddressMailbox* member = FirstMailbox(
                    internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)))) {
                return member;
            }
        }
    }
    return nullptr;
}

void ReadFacts(GMimeMessage* message, MessageData& data) {
    if (const char* subject = g_mime_message_get_subject(message)) {
        data.SetText(PR_SUBJECT, Utf8Text(subject));
        data.SetText(PR_NORMALIZED_SUBJECT, Utf8Text(subject));
    }
    if (InternetAddressMailbox* from = FirstMailbox(g_mime_message_get_from(message))) {
        const char* address = internet_address_mailbox_get_idn_addr(from);
        const char* name = internet_address_get_name(INTERNET_ADDRESS(from));
        const std::string addressText = Utf8Text(address);
        data.SetText(PR_SENDER_NAME,
                     name != nullptr && name[0] != '\0' ? Utf8Text(name) : addressText);
        data.SetText(PR_SENDER_EMAIL_ADDRESS, addressText);
        data.SetText(PR_SENDER_ADDRTYPE, "SMTP");
    }
    if (const std::optional<FILETIME> arrived = ArrivalTime(message)) {
        data.SetTime(PR_MESSAGE_DELIVERY_TIME, *arrived);
    }
}

struct Reading {
    bool mboxEscaped = false;
    std::shared_ptr<OpenMessageFile> file;
    // Where the message's own attachments lie, when the caller asks.
    MimePartPlaces* places = nullptr;
    // The boundaries of the multiparts around the message in its stream (for an embedded
    // message, those of the message it is in): a delimiter line of any of them ends its parts.
    std::vector<std::string> boundaries;
};

// The byte at `offset` of the message's stream, or -1 past its end.
int ByteAt(GMimeStream* stream, gint64 offset) {
    char c = 0;
    if (g_mime_stream_seek(stream, offset, GMIME_STREAM_SEEK_SET) != offset ||
        g_mime_stream_read(stream, &c, 1) != 1) {
        return -1;
    }
    return static_cast<unsigned char>(c);
}

// The bytes of a part's content in the message's stream. The line end before a boundary
// belongs to the boundary (RFC 2046), also when the content's last line is empty, where the
// parser leaves its CR in the content.
Ref<GMimeStream> ContentBytes(GMimeStream* stream, const Reading& reading) {
    const gint64 start = stream->bound_start;
    const gint64 end = stream->bound_end;
    std::lock_guard<std::mutex> hold(reading.file->lock);
    if (end > start && ByteAt(reading.file->stream, end - 1) == '\r' &&
        ByteAt(reading.file->stream, end) == '\n') {
        return Ref<GMimeStream>::Take(g_mime_stream_substream(stream, start, end - 1));
    }
    return Ref<GMimeStream>::Share(stream);
}

std::shared_ptr<PartContent> ContentOf(GMimePart* part, const Reading& reading) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    GMimeStream* stream = wrapper != nullptr ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (stream == nullptr) {
        return nullptr;
    }
    return std::make_shared<PartContent>(ContentBytes(stream, reading),
                                         g_mime_data_wrapper_get_encoding(wrapper),
                                         reading.mboxEscaped, reading.file);
}

// The Content-IDs that the message's HTML refers to by "cid:" URLs (RFC 2392: percent-encoded).
void CollectCidReferences(const std::string& html, std::set<std::string>& ids) {
    const std::string lower = Lower(html);
    for (std::size_t at = lower.find("cid:"); at != std::string::npos;
         at = lower.find("cid:", at + 4)) {
        std::string id;
        for (std::size_t i = at + 4; i < html.size(); ++i) {
            const char c = html[i];
            if (c == '"' || c == '\'' || c == '>' || c == ')' || c == '<' || g_ascii_isspace(c)) {
                break;
            }
            if (c == '%' && i + 2 < html.size() && g_ascii_isxdigit(html[i + 1]) &&
                g_ascii_isxdigit(html[i + 2])) {
                id.push_back(static_cast<char>(g_ascii_xdigit_value(html[i + 1]) * 16 +
                                               g_ascii_xdigit_value(html[i + 2])));
                i += 2;
                continue;
            }
            id.push_back(c);
        }
        if (!id.empty()) {
            ids.insert(id);
        }
    }
}

// A part of a message and the boundary of the multipart it is in (empty for the message's body).
struct PlacedPart {
    GMimeObject* object = nullptr;
    std::string boundary;
    // The boundaries of every multipart around it in the stream, its own multipart's first.
    std::vector<std::string> boundaries;
};

// The parts of one message, without those of its embedded messages, in document order.
void CollectParts(GMimeObject* object, const std::string& boundary,
                  const std::vector<std::string>& boundaries, std::vector<PlacedPart>& parts) {
    parts.push_back({object, boundary, boundaries});
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const char* own = g_mime_multipart_get_boundary(multipart);
        std::vector<std::string> inside = boundaries;
        if (own != nullptr && own[0] != '\0') {
            inside.insert(inside.begin(), own);
        }
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            CollectParts(g_mime_multipart_get_part(multipart, i), own != nullptr ? own : "", inside,
                         parts);
        }
    }
}

// Where a message's header block starts: at its first field, whichever list the parser filed it
// in (the Content- fields of a message go to its body part, wherever they stood); -1 when
// neither holds a field.
gint64 HeaderBlockStart(GMimeObject* message, GMimeObject* body) {
    gint64 first = -1;
    for (GMimeObject* object : {message, body}) {
        GMimeHeaderList* headers =
            object != nullptr ? g_mime_object_get_header_list(object) : nullptr;
        const int count = headers != nullptr ? g_mime_header_list_get_count(headers) : 0;
        for (int i = 0; i < count; ++i) {
            const gint64 offset =
                g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, i));
            if (offset >= 0 && (first < 0 || offset < first)) {
                first = offset;
            }
        }
    }
    return first;
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType != nullptr && g_mime_content_type_is_type(contentType, type, subtype);
}

// Whether `line` (without its "\n") is a delimiter line of one of `boundaries` as the parser
// takes one: "--" and the boundary, "--" after it for the close delimiter, then only white
// space. Any other line that starts the same way is content.
bool IsDelimiterLine(const std::string& line, const std::vector<std::string>& boundaries) {
    for (const std::string& boundary : boundaries) {
        if (boundary.empty() || line.compare(0, boundary.size() + 2, "--" + boundary) != 0) {
            continue;
        }
        std::size_t at = boundary.size() + 2;
        if (line.compare(at, 2, "--") == 0) {
            at += 2;
        }
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
            ++at;
        }
        if (at == line.size()) {
            return true;
        }
    }
    return false;
}

// Where the content that starts at `from` ends: before the line end of the next delimiter line of
// one of `boundaries` (those of the multiparts around it), where the parser ends it; else at
// `limit` (-1: the stream's end). -1 when a line too long to hold may be a delimiter line.
gint64 ContentEnd(GMimeStream* stream, gint64 from, gint64 limit,
                  const std::vector<std::string>& boundaries) {
    constexpr std::size_t kLongestLine = 4096;
    if (g_mime_stream_seek(stream, from, GMIME_STREAM_SEEK_SET) != from) {
        return -1;
    }
    std::string line;
    bool cut = false;
    // The content's first line follows no line end: it is never a delimiter line.
    bool afterLineEnd = false;
    // Where the line starts, and whether the line end before it is "\r\n".
    gint64 lineStart = from;
    bool crBefore = false;
    char last = '\0';
    gint64 at = from;
    char block[kBlock];
    for (;;) {
        const gssize count = g_mime_stream_read(stream, block, sizeof(block));
        if (count <= 0) {
            if (afterLineEnd && IsDelimiterLine(line, boundaries)) {
                return cut ? -1 : lineStart - 1 - (crBefore ? 1 : 0);
            }
            return limit >= 0 ? limit : at;
        }
        for (gssize i = 0; i < count; ++i, ++at) {
            const char c = block[i];
            if (c != '\n') {
                last = c;
                if (line.size() < kLongestLine) {
                    line.push_back(c);
                } else {
                    cut = true;
                }
                continue;
            }
            if (afterLineEnd && IsDelimiterLine(line, boundaries)) {
                return cut ? -1 : lineStart - 1 - (crBefore ? 1 : 0);
            }
            afterLineEnd = true;
            crBefore = last == '\r';
            lineStart = at + 1;
            line.clear();
            cut = false;
            last = '\0';
        }
    }
}

void ReadMessage(GMimeMessage* message, MessageData& data, const Reading& reading, int depth);

void AddAttachment(MessageData& data, AttachmentData attachment) {
    const ULONG number = data.nextAttachmentNumber++;
    attachment.SetLong(PR_ATTACH_NUM, static_cast<LONG>(number));
    data.attachments.emplace(number, std::move(attachment));
}

void PutContent(AttachmentData& attachment, std::shared_ptr<const ByteSource> content) {
    PropertyValue value;
    value.tag = PR_ATTACH_DATA_BIN;
    value.source = std::move(content);
    attachment.Put(value);
}

// The file name a part gives itself, decoded (RFC 2231 and RFC 2047, with their charsets).
std::string FileNameOf(GMimeObject* object) {
    const char* name =
        GMIME_IS_PART(object) ? g_mime_part_get_filename(GMIME_PART(object)) : nullptr;
    if (name == nullptr) {
        name = g_mime_object_get_content_disposition_parameter(object, "filename");
    }
    if (name == nullptr) {
        name = g_mime_object_get_content_type_parameter(object, "name");
    }
    return Utf8Text(name);
}

// An embedded message: its own facts and attachments, and the message's bytes as its content,
// which a save writes as a ".eml" file. The name a mail client shows is the part's file name,
// else the message's subject.
void AddEmbeddedMessage(GMimeObject* object, GMimeMessage* inner,
                        std::shared_ptr<const ByteSource> bytes, MessageData& data,
                        const Reading& innerReading, int depth) {
    AttachmentData attachment;
    attachment.SetLong(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    attachment.SetText(PR_ATTACH_MIME_TAG, "message/rfc822");
    attachment.embedded = std::make_unique<MessageData>();
    ReadMessage(inner, *attachment.embedded, innerReading, depth + 1);
    const std::string fileName = FileNameOf(object);
    if (!fileName.empty()) {
        attachment.SetText(PR_ATTACH_LONG_FILENAME, fileName);
        attachment.SetText(PR_ATTACH_FILENAME, fileName);
    }
    const std::optional<std::string> subject = attachment.embedded->Text(PR_SUBJECT);
    attachment.SetText(PR_DISPLAY_NAME,
                       !fileName.empty() ? fileName : subject.value_or(std::string()));
    if (bytes) {
        PutContent(attachment, std::move(bytes));
    }
    AddAttachment(data, std::move(attachment));
}

// A message/rfc822 part as the parser read it: the message in place in the file.
void AddMessagePart(const PlacedPart& placed, MessageData& data, const Reading& reading,
                    int depth) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(placed.object));
    if (inner == nullptr || depth >= kDeepestMessage) {
        return;
    }
    std::shared_ptr<PartContent> bytes;
    const gint64 start = HeaderBlockStart(GMIME_OBJECT(inner), g_mime_message_get_mime_part(inner));
    if (start >= 0) {
        GMimeStream* stream = reading.file->stream;
        std::lock_guard<std::mutex> hold(reading.file->lock);
        const gint64 end = ContentEnd(stream, start, stream->bound_end, placed.boundaries);
        if (start >= 0 && end >= start) {
            bytes = std::make_shared<PartContent>(
                Ref<GMimeStream>::Take(g_mime_stream_substream(stream, start, end)),
                GMIME_CONTENT_ENCODING_BINARY, reading.mboxEscaped, reading.file);
        }
    }
    // Inside the message, a delimiter line of the multiparts around it still ends its parts.
    Reading innerReading = reading;
    innerReading.boundaries = placed.boundaries;
    AddEmbeddedMessage(placed.object, inner, bytes, data, innerReading, depth);
}

// A message/rfc822 part sent with a transfer encoding (base64, quoted-printable), which the
// parser leaves as a leaf: the message is read from its decoded bytes, held in memory.
bool AddEncodedMessage(GMimeObject* object, MessageData& data, const Reading& reading, int depth) {
    std::shared_ptr<PartContent> content = ContentOf(GMIME_PART(object), reading);
    const std::string* decoded = content ? content->Load() : nullptr;
    if (decoded == nullptr || depth >= kDeepestMessage) {
        return false;
    }
    Ref<GMimeStream> memory =
        Ref<GMimeStream>::Take(g_mime_stream_mem_new_with_buffer(decoded->data(), decoded->size()));
    Ref<GMimeParser> parser = Ref<GMimeParser>::Take(g_mime_parser_new_with_stream(memory.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Ref<GMimeMessage> inner =
        Ref<GMimeMessage>::Take(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!inner) {
        return false;
    }
    Reading innerReading;
    innerReading.file = std::make_shared<OpenMessageFile>();
    innerReading.file->stream = memory.get();
    g_object_ref(memory.get());
    AddEmbeddedMessage(object, inner.get(), content, data, innerReading, depth);
    return true;
}

// The name in a Content-Type that the parser could not read as type/subtype ("BINARY;
// name=x"), which other readers still take.
std::string NameOfUnreadableType(GMimeObject* object) {
    const char* raw = g_mime_object_get_header(object, "Content-Type");
    const char* semicolon = raw != nullptr ? std::strchr(raw, ';') : nullptr;
    if (semicolon == nullptr) {
        return std::string();
    }
    GMimeParamList* parameters = g_mime_param_list_parse(nullptr, semicolon + 1);
    if (parameters == nullptr) {
        return std::string();
    }
    GMimeParam* name = g_mime_param_list_get_parameter(parameters, "name");
    const char* value = name != nullptr ? g_mime_param_get_value(name) : nullptr;
    std::string text = value != nullptr ? value : "";
    g_object_unref(parameters);
    return text;
}

// A stub part left for a saved file is a link to that file: one of ours by its record, one of
// another program by its file URL.
// `outer` is the message when the part is its whole body: the stub's other fields are the
// message's then.
bool AddLinkPart(GMimeObject* object, GMimeObject* outer, MessageData& data) {
    GMimeObject* fields = outer != nullptr ? outer : object;
    const char* record = g_mime_object_get_header(fields, kDetachedHeader);
    const char* url = g_mime_object_get_header(fields, kExternalUrlHeader);
    std::optional<DetachedPart> detached =
        record != nullptr ? ParseDetachedHeader(record) : std::nullopt;
    std::string name;
    std::string path;
    AttachmentData attachment;
    if (detached) {
        for (const auto& [tag, bytes] : detached->carried) {
            attachment.SetBinary(tag, bytes);
        }
        name = detached->fileName;
        path = detached->path;
    } else if (url != nullptr) {
        const std::optional<std::string> native = PathOfFileUrl(url);
        if (!native) {
            return false;
        }
        path = ToWindowsPath(*native).value_or(*native);
        name = Utf8Text(g_mime_part_get_filename(GMIME_PART(object)));
    } else {
        return false;
    }
    attachment.SetLong(PR_ATTACH_METHOD, ATTACH_BY_REFERENCE);
    attachment.SetText(PR_DISPLAY_NAME, "LinkTo_" + name);
    attachment.SetText(PR_ATTACH_LONG_PATHNAME, path);
    AddAttachment(data, std::move(attachment));
    return true;
}

// Whether the bytes at `at` are the line end and the delimiter the parser found after a part.
bool FollowedByDelimiter(GMimeStream* file, gint64 at, const std::string& lineEnd,
                         const std::string& boundary) {
    const std::string delimiter = lineEnd + "--" + boundary;
    for (std::size_t i = 0; i < delimiter.size(); ++i) {
        if (ByteAt(file, at + static_cast<gint64>(i)) != static_cast<unsigned char>(delimiter[i])) {
            return false;
        }
    }
    return true;
}

// Where a leaf part lies in the message's file, and whether another part can take its place.
MimePartPlace PlaceOf(const PlacedPart& placed, const Reading& reading) {
    MimePartPlace place;
    GMimeObject* object = placed.object;
    if (const char* record = g_mime_object_get_header(object, kDetachedHeader)) {
        place.detached = ParseDetachedHeader(record);
    }
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeDataWrapper* wrapper =
        GMIME_IS_PART(object) ? g_mime_part_get_content(GMIME_PART(object)) : nullptr;
    GMimeStream* content = wrapper != nullptr ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (headers == nullptr || g_mime_header_list_get_count(headers) == 0 || content == nullptr ||
        placed.boundary.empty()) {
        return place;
    }
    place.begin = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
    place.contentBegin = content->bound_start;
    place.end = content->bound_end;
    GMimeStream* file = reading.file->stream;
    std::lock_guard<std::mutex> hold(reading.file->lock);
    if (place.begin < 0 || place.contentBegin < place.begin || place.end < place.contentBegin) {
        return place;
    }
    if (place.end > place.contentBegin && ByteAt(file, place.end - 1) == '\r' &&
        ByteAt(file, place.end) == '\n') {
        --place.end;
    }
    // The header block ends with its empty line; its line end is the message's.
    place.lineEnd =
        place.contentBegin >= 2 && ByteAt(file, place.contentBegin - 2) == '\r' ? "\r\n" : "\n";
    // The bytes after the part must be the line end and the delimiter the parser found.
    place.replaceable = FollowedByDelimiter(file, place.end, place.lineEnd, placed.boundary);
    return place;
}

// Where a leaf part that is the whole body of its message lies: the message is the part, from
// its first header to its end.
MimePartPlace PlaceOfWholeBody(GMimeMessage* message, const PlacedPart& placed,
                               const Reading& reading) {
    MimePartPlace place;
    place.wholeMessage = true;
    GMimeObject* outer = GMIME_OBJECT(message);
    if (const char* record = g_mime_object_get_header(outer, kDetachedHeader)) {
        place.detached = ParseDetachedHeader(record);
    }
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(placed.object));
    GMimeStream* content = wrapper != nullptr ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (content == nullptr) {
        return place;
    }
    place.begin = HeaderBlockStart(outer, placed.object);
    place.contentBegin = content->bound_start;
    place.end = content->bound_end;
    GMimeStream* file = reading.file->stream;
    std::lock_guard<std::mutex> hold(reading.file->lock);
    if (place.begin < 0 || place.contentBegin <= place.begin || place.end < place.contentBegin ||
        (file->bound_end >= 0 && place.end != file->bound_end) || ByteAt(file, place.end) >= 0) {
        return place;
    }
    place.lineEnd =
        place.contentBegin >= 2 && ByteAt(file, place.contentBegin - 2) == '\r' ? "\r\n" : "\n";
    place.replaceable = true;
    return place;
}

// Whether the delimiter line at `at` ends in CR LF; a line too long for a delimiter line counts
// as one that does, so that its part stays.
bool DelimiterLineEndsInCrLf(GMimeStream* file, gint64 at) {
    constexpr gint64 kLongestLine = 4096;
    const gint64 start = at;
    int before = -1;
    for (int c = ByteAt(file, at); c >= 0 && c != '\n'; c = ByteAt(file, ++at)) {
        if (at - start > kLongestLine) {
            return true;
        }
        before = c;
    }
    return before == '\r';
}

// Whether a message part ends where its delimiter follows: the line end and the delimiter the
// parser found. The parser takes the line end before a delimiter line in CR LF for a CR LF: the
// stub, written in the part's LF line ends, would read back a byte short, so such a part stays.
bool EndsAtItsDelimiter(GMimeStream* file, gint64 end, const std::string& lineEnd,
                        const std::string& boundary) {
    return FollowedByDelimiter(file, end, lineEnd, boundary) &&
           !(lineEnd == "\n" && DelimiterLineEndsInCrLf(file, end + 1));
}

// Where a message/rfc822 part that the parser read as a message lies: its header block ends at
// its first empty line, and the message runs to the line end before the next boundary line.
// `outer` is the message when the part is its whole body: the part is then the whole message.
MimePartPlace PlaceOfMessagePart(const PlacedPart& placed, const Reading& reading,
                                 GMimeMessage* outer) {
    MimePartPlace place;
    place.wholeMessage = outer != nullptr;
    if (placed.boundary.empty() && outer == nullptr) {
        return place;
    }
    GMimeStream* file = reading.file->stream;
    GMimeHeaderList* own =
        outer == nullptr ? g_mime_object_get_header_list(placed.object) : nullptr;
    if (outer == nullptr && (own == nullptr || g_mime_header_list_get_count(own) == 0)) {
        // A part of a digest may have no fields of its own (its type is message/rfc822 by
        // default): its header block is the empty line before the message's first field.
        GMimeMessage* inner =
            GMIME_IS_MESSAGE_PART(placed.object)
                ? g_mime_message_part_get_message(GMIME_MESSAGE_PART(placed.object))
                : nullptr;
        const gint64 message =
            inner != nullptr
                ? HeaderBlockStart(GMIME_OBJECT(inner), g_mime_message_get_mime_part(inner))
                : -1;
        if (message < 0) {
            return place;
        }
        std::lock_guard<std::mutex> hold(reading.file->lock);
        place.lineEnd = message >= 2 && ByteAt(file, message - 2) == '\r' ? "\r\n" : "\n";
        place.begin = message - static_cast<gint64>(place.lineEnd.size());
        // The delimiter line ends right before the empty line.
        if (place.begin < 1 || ByteAt(file, message - 1) != '\n' ||
            ByteAt(file, place.begin - 1) != '\n') {
            place.begin = -1;
            return place;
        }
        place.contentBegin = message;
        place.end = ContentEnd(file, place.contentBegin, file->bound_end, placed.boundaries);
        place.replaceable = place.end >= place.contentBegin &&
                            EndsAtItsDelimiter(file, place.end, place.lineEnd, placed.boundary);
        return place;
    }
    place.begin = outer != nullptr ? HeaderBlockStart(GMIME_OBJECT(outer), placed.object)
                                   : HeaderBlockStart(nullptr, placed.object);
    std::lock_guard<std::mutex> hold(reading.file->lock);
    if (place.begin < 0) {
        return place;
    }
    int before = -1;
    for (gint64 at = place.begin;; ++at) {
        const int c = ByteAt(file, at);
        if (c < 0) {
            return place;
        }
        if (c == '\n' && (before == '\n' || (before == '\r' && ByteAt(file, at - 2) == '\n'))) {
            place.contentBegin = at + 1;
            place.lineEnd = before == '\r' ? "\r\n" : "\n";
            break;
        }
        before = c;
    }
    place.end = ContentEnd(file, place.contentBegin, file->bound_end, placed.boundaries);
    if (place.end < place.contentBegin) {
        return place;
    }
    if (outer != nullptr) {
        place.replaceable = ByteAt(file, place.end) < 0;
        return place;
    }
    place.replaceable = EndsAtItsDelimiter(file, place.end, place.lineEnd, placed.boundary);
    return place;
}

// A leaf part is an attachment when it has a file name or says it is one.
void AddFilePart(GMimeObject* object, GMimeObject* outer, MessageData& data, const Reading& reading,
                 const std::set<std::string>& referenced) {
    if (AddLinkPart(object, outer, data)) {
        return;
    }
    GMimePart* part = GMIME_PART(object);
    std::string ownName;
    const char* fileName = g_mime_part_get_filename(part);
    if (fileName == nullptr) {
        ownName = NameOfUnreadableType(object);
        fileName = ownName.empty() ? nullptr : ownName.c_str();
    }
    const char* disposition = g_mime_object_get_disposition(object);
    const bool attachmentDisposition =
        disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
    if ((fileName == nullptr || fileName[0] == '\0') && !attachmentDisposition) {
        return;
    }
    AttachmentData attachment;
    attachment.SetLong(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    if (fileName != nullptr && fileName[0] != '\0') {
        const std::string name = Utf8Text(fileName);
        attachment.SetText(PR_ATTACH_LONG_FILENAME, name);
        attachment.SetText(PR_ATTACH_FILENAME, name);
        attachment.SetText(PR_DISPLAY_NAME, name);
    }
    if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
        attachment.SetText(PR_ATTACH_MIME_TAG,
                           Utf8Text(Lower(Owned(g_mime_content_type_get_mime_type(type))).c_str()));
    }
    const char* contentId = g_mime_object_get_content_id(object);
    if (contentId != nullptr && contentId[0] != '\0') {
        attachment.SetText(PR_ATTACH_CONTENT_ID, Utf8Text(contentId));
        // A picture of the HTML body is part of the text, not a file the sender attached.
        if (!attachmentDisposition && referenced.count(contentId) > 0) {
            attachment.SetBoolean(PR_ATTACHMENT_HIDDEN, true);
        }
    }
    if (std::shared_ptr<PartContent> content = ContentOf(part, reading)) {
        PutContent(attachment, std::move(content));
    }
    AddAttachment(data, std::move(attachment));
}

void ReadMessage(GMimeMessage* message, MessageData& data, const Reading& reading, int depth) {
    data.SetText(PR_MESSAGE_CLASS, "IPM.Note");
    ReadFacts(message, data);
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body == nullptr) {
        return;
    }
    std::vector<PlacedPart> parts;
    CollectParts(body, std::string(), reading.boundaries, parts);
    std::set<std::string> referenced;
    const char* messageClass = nullptr;
    for (const PlacedPart& placed : parts) {
        GMimeObject* part = placed.object;
        if (GMIME_IS_MULTIPART_SIGNED(part) && messageClass == nullptr) {
            messageClass = kSignedClass;
        } else if (GMIME_IS_MULTIPART_ENCRYPTED(part) || GMIME_IS_APPLICATION_PKCS7_MIME(part) ||
                   IsType(part, "application", "x-pkcs7-mime")) {
            messageClass = kEncryptedClass;
        }
        if (GMIME_IS_PART(part) && IsType(part, "text", "html")) {
            if (std::shared_ptr<PartContent> content = ContentOf(GMIME_PART(part), reading)) {
                if (const std::string* html = content->Load()) {
                    CollectCidReferences(*html, referenced);
                }
            }
        }
    }
    if (messageClass != nullptr) {
        data.SetText(PR_MESSAGE_CLASS, messageClass);
    }
    for (const PlacedPart& placed : parts) {
        GMimeObject* part = placed.object;
        const ULONG number = data.nextAttachmentNumber;
        if (GMIME_IS_MESSAGE_PART(part)) {
            AddMessagePart(placed, data, reading, depth);
        } else if (GMIME_IS_PART(part)) {
            if (!IsType(part, "message", "rfc822") ||
                !AddEncodedMessage(part, data, reading, depth)) {
                AddFilePart(part, part == body ? GMIME_OBJECT(message) : nullptr, data, reading,
                            referenced);
            }
        }
        if (depth == 0 && reading.places != nullptr && data.nextAttachmentNumber != number) {
            MimePartPlace place =
                part == body && GMIME_IS_PART(part) ? PlaceOfWholeBody(message, placed, reading)
                : GMIME_IS_PART(part)
                    ? PlaceOf(placed, reading)
                    : PlaceOfMessagePart(placed, reading, part == body ? message : nullptr);
            const AttachmentData& added = data.attachments.at(number);
            if (added.embedded) {
                place.embeddedAttachments = added.embedded->attachments.size();
            }
            (*reading.places)[number] = std::move(place);
        }
    }
}

} // namespace

HRESULT ReadMimeMessage(const std::string& nativePath, const MboxMessageRange* range,
                        MessageData& message, MimePartPlaces* places) {
    StartGMime();
    const int descriptor = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT || errno == ENOTDIR ? MAPI_E_NOT_FOUND : MAPI_E_NO_ACCESS;
    }
    Ref<GMimeStream> stream = Ref<GMimeStream>::Take(g_mime_stream_fs_new(descriptor));
    if (range != nullptr) {
        stream = Ref<GMimeStream>::Take(g_mime_stream_substream(
            stream.get(), static_cast<gint64>(range->begin), static_cast<gint64>(range->end)));
    }
    Ref<GMimeParser> parser = Ref<GMimeParser>::Take(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    Ref<GMimeMessage> parsed =
        Ref<GMimeMessage>::Take(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed) {
        return MAPI_E_CORRUPT_DATA;
    }
    Reading reading;
    reading.mboxEscaped = range != nullptr;
    reading.file = std::make_shared<OpenMessageFile>();
    reading.file->stream = stream.get();
    g_object_ref(stream.get());
    MimePartPlaces found;
    reading.places = places != nullptr ? &found : nullptr;
    MessageData data;
    ReadMessage(parsed.get(), data, reading, 0);
    message = std::move(data);
    if (places != nullptr) {
        *places = std::move(found);
    }
    return S_OK;
}

} // namespace embedded
