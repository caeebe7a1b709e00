// The stub part of a detached attachment: written in the message's own line ends, with values
// that a mail client reads (a quoted or RFC 2231 file name, a percent-encoded UTF-8 file URL),
// and our record folded into lines a mail transport keeps.
#include "platform/embedded/mime_files/mime_stub.h"

#include "platform/embedded/unicode/utf8.h"

#include <glib.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

namespace embedded {
namespace {

constexpr char kBase64Letters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Folded header lines stay below the 78 characters a line should keep (RFC 5322).
constexpr std::size_t kFoldedLine = 72;
// An item longer than this goes in pieces; a digest ("encoded-sha256=" and 64 digits) stays
// whole on its line, which the 998 characters a line may have allow.
constexpr std::size_t kLongestItem = 80;

std::string Base64Of(const std::string& bytes) {
    Base64Lines encoder(0, std::string());
    std::string text = encoder.Feed(bytes.data(), bytes.size());
    return text + encoder.Finish();
}

std::optional<std::string> BytesOfBase64(const std::string& text) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    if (decoded == nullptr) {
        return text.empty() ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return bytes;
}

bool Unreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string PercentEncoded(const std::string& bytes, bool keepSlash) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (Unreserved(c) || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// filename="..." when the name is plain ASCII a quoted string holds, else RFC 2231's UTF-8 form.
std::string FileNameParameter(const std::string& name) {
    bool plain = !name.empty();
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            plain = false;
        }
    }
    if (plain) {
        return "filename=\"" + name + "\"";
    }
    return "filename*=UTF-8''" + PercentEncoded(name, false);
}

// The fields of a header block, each as it stands (its folded lines and line ends included).
std::vector<std::string> FieldsOf(const std::string& headers) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = at;
        // A field runs to the line end not followed by folding white space.
        for (;;) {
            const std::size_t lineEnd = headers.find('\n', end);
            if (lineEnd == std::string::npos) {
                end = headers.size();
                break;
            }
            end = lineEnd + 1;
            if (end >= headers.size() || (headers[end] != ' ' && headers[end] != '\t')) {
                break;
            }
        }
        fields.push_back(headers.substr(at, end - at));
        at = end;
    }
    return fields;
}

// Text for the stub's body: a control character (a line break among them) stands as a space,
// so that no line of a name or a path is read as a boundary, a "From " line or a field.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

// Whether the line starts as a field does: a name of printable characters, then ":" (RFC 5322).
bool HasFieldName(const std::string& field) {
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        if (field[i] < 33 || field[i] > 126) {
            return false;
        }
    }
    return true;
}

bool IsField(const std::string& field, const std::string& name) {
    return field.size() > name.size() && field[name.size()] == ':' &&
           g_ascii_strncasecmp(field.c_str(), name.c_str(), name.size()) == 0;
}

// The field `name` of a header block, as it stands.
std::optional<std::string> FieldOf(const std::string& headers, const std::string& name) {
    for (const std::string& field : FieldsOf(headers)) {
        if (IsField(field, name)) {
            return field;
        }
    }
    return std::nullopt;
}

std::string Utc(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64] = "";
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &parts);
    return text;
}

const char* FormName(ContentForm form) {
    switch (form) {
    case ContentForm::kBase64:
        return "base64";
    case ContentForm::kKept:
        return "kept";
    default:
        return "identity";
    }
}

} // namespace

std::string StubPart(const DetachedPart& part, const std::string& nativePath,
                     const std::string& lineEnd, bool wholeMessage) {
    // A message's own fields stay; the part's are the stub's.
    std::string own;
    if (wholeMessage) {
        for (const std::string& field : FieldsOf(part.headers)) {
            // The stub's own fields are written once, below: an earlier stub's would be read
            // first and name another file. A line that is no field, which the parser passed
            // over inside the block, could stand first and hide every field after it. All come
            // back with the message's header block.
            if (HasFieldName(field) && !IsField(field, "Content-Type") &&
                !IsField(field, "Content-Transfer-Encoding") &&
                !IsField(field, "Content-Disposition") && !IsField(field, kDetachedHeader) &&
                !IsField(field, kExternalUrlHeader) && !IsField(field, "X-Mozilla-Altered") &&
                field != lineEnd && field != "\n") {
                own += field;
            }
        }
    }
    // A stub's text is no message and no multipart: such a part's stub is plain bytes.
    const std::optional<std::string> type = FieldOf(part.headers, "Content-Type");
    std::string value = type ? type->substr(13) : std::string();
    value.erase(0, value.find_first_not_of(" \t\r\n"));
    const bool container = part.message || g_ascii_strncasecmp(value.c_str(), "message/", 8) == 0 ||
                           g_ascii_strncasecmp(value.c_str(), "multipart/", 10) == 0;
    std::string stub =
        own + (type && !container ? *type : "Content-Type: application/octet-stream" + lineEnd);
    stub += "Content-Disposition: attachment;" + lineEnd + " " + FileNameParameter(part.fileName) +
            lineEnd;
    stub +=
        std::string(kExternalUrlHeader) + ": file://" + PercentEncoded(nativePath, true) + lineEnd;
    stub +=
        "X-Mozilla-Altered: AttachmentDetached; date=\"" + Utc(std::time(nullptr)) + "\"" + lineEnd;
    // Our record: every value is a token or base64, so that unfolding gives it back whole.
    std::vector<std::string> items = {
        "v=1",
        "form=" + std::string(FormName(part.form)),
        "size=" + std::to_string(part.size),
        "sha256=" + part.sha256,
        "encoded-sha256=" + part.encodedSha256,
    };
    if (part.message) {
        items.push_back("message=1");
    }
    for (const auto& [tag, bytes] : part.carried) {
        char name[32];
        g_snprintf(name, sizeof name, "carry-%08X=", tag);
        items.push_back(name + Base64Of(bytes));
    }
    if (!part.fileSha256.empty()) {
        items.push_back("file-sha256=" + part.fileSha256);
    }
    if (part.form == ContentForm::kBase64) {
        items.push_back("line=" + std::to_string(part.lineLength));
        items.push_back("trailing=" + std::to_string(part.trailingLineEnds));
    }
    items.push_back("name=" + Base64Of(part.fileName));
    items.push_back("path=" + Base64Of(part.path));
    items.push_back("headers=" + Base64Of(part.headers));
    // One item a line. A value is never cut by a fold, which unfolding would leave a space in:
    // a long one goes in numbered pieces of lines of their own ("headers*0=...; headers*1=..."),
    // as RFC 2231 continues a parameter.
    std::vector<std::string> lines;
    for (const std::string& item : items) {
        const std::size_t equals = item.find('=');
        if (item.size() <= kLongestItem) {
            lines.push_back(item);
            continue;
        }
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        for (std::size_t at = 0, piece = 0; at < value.size(); at += kFoldedLine, ++piece) {
            lines.push_back(key + "*" + std::to_string(piece) + "=" +
                            value.substr(at, kFoldedLine));
        }
    }
    stub += std::string(kDetachedHeader) + ":";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        stub +=
            (i == 0 ? std::string() : lineEnd) + " " + lines[i] + (i + 1 < lines.size() ? ";" : "");
    }
    stub += lineEnd + lineEnd;
    stub += "The attachment \"" + OneLine(part.fileName) +
            "\" was saved to a file and taken out of this" + lineEnd +
            "message: " + OneLine(nativePath);
    // The message's last line ends as every line of it does.
    return wholeMessage ? stub + lineEnd : stub;
}

std::optional<DetachedPart> ParseDetachedHeader(const std::string& value) {
    std::string unfolded;
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
            unfolded.push_back(c);
        }
    }
    std::map<std::string, std::string> items;
    std::size_t at = 0;
    while (at <= unfolded.size()) {
        std::size_t end = unfolded.find(';', at);
        if (end == std::string::npos) {
            end = unfolded.size();
        }
        const std::string item = unfolded.substr(at, end - at);
        const std::size_t equals = item.find('=');
        if (equals != std::string::npos) {
            items[item.substr(0, equals)] = item.substr(equals + 1);
        }
        at = end + 1;
    }
    // The pieces of a long value, in their order: "key*0", "key*1", ...
    std::map<std::string, std::string> joined;
    for (const auto& [key, value] : items) {
        const std::size_t star = key.find('*');
        if (star == std::string::npos || star == 0 || joined.count(key.substr(0, star)) > 0) {
            continue;
        }
        const std::string base = key.substr(0, star);
        std::string whole;
        for (std::size_t piece = 0;; ++piece) {
            const auto found = items.find(base + "*" + std::to_string(piece));
            if (found == items.end()) {
                break;
            }
            whole += found->second;
        }
        joined[base] = whole;
    }
    for (auto& [key, value] : joined) {
        items.emplace(key, std::move(value));
    }
    if (items["v"] != "1") {
        return std::nullopt;
    }
    DetachedPart part;
    const std::string form = items["form"];
    if (form == "base64") {
        part.form = ContentForm::kBase64;
    } else if (form == "kept") {
        part.form = ContentForm::kKept;
    } else if (form != "identity") {
        return std::nullopt;
    }
    try {
        part.size = std::stoull(items.at("size"));
        if (part.form == ContentForm::kBase64) {
            part.lineLength = static_cast<std::uint32_t>(std::stoul(items.at("line")));
            part.trailingLineEnds = static_cast<std::uint32_t>(std::stoul(items.at("trailing")));
        }
    } catch (...) {
        return std::nullopt;
    }
    part.sha256 = items["sha256"];
    part.encodedSha256 = items["encoded-sha256"];
    part.fileSha256 = items["file-sha256"];
    part.message = items["message"] == "1";
    for (const auto& [key, value] : items) {
        if (key.size() == 14 && key.compare(0, 6, "carry-") == 0) {
            const std::optional<std::string> bytes = BytesOfBase64(value);
            if (!bytes) {
                return std::nullopt;
            }
            part.carried.emplace_back(
                static_cast<std::uint32_t>(std::strtoul(key.c_str() + 6, nullptr, 16)), *bytes);
        }
    }
    const std::optional<std::string> name = BytesOfBase64(items["name"]);
    const std::optional<std::string> path = BytesOfBase64(items["path"]);
    const std::optional<std::string> headers = BytesOfBase64(items["headers"]);
    // Our stubs hold the name and the path in UTF-8, as the store keeps its text.
    if (!name || !path || !headers || part.sha256.size() != 64 || headers->empty() ||
        !IsWellFormedUtf8(*name) || !IsWellFormedUtf8(*path)) {
        return std::nullopt;
    }
    part.fileName = *name;
    part.path = *path;
    part.headers = *headers;
    return part;
}

std::optional<std::string> PathOfFileUrl(const std::string& url) {
    std::string text = url;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.pop_back();
    }
    if (g_ascii_strncasecmp(text.c_str(), "file://", 7) != 0) {
        return std::nullopt;
    }
    std::string path = text.substr(7);
    // "file://host/path": only the local host's files are ours to open.
    if (!path.empty() && path[0] != '/') {
        const std::size_t slash = path.find('/');
        if (slash == std::string::npos || path.compare(0, slash, "localhost") != 0) {
            return std::nullopt;
        }
        path = path.substr(slash);
    }
    char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    if (decoded == nullptr) {
        return std::nullopt;
    }
    std::string native = decoded;
    g_free(decoded);
    // A file URL names its path in UTF-8 (RFC 8089), as mail clients write it; other bytes name
    // no path this store can keep.
    if (!IsWellFormedUtf8(native)) {
        return std::nullopt;
    }
    return native;
}

std::string KeptBytesPath(const std::string& savedNativePath) {
    const std::size_t slash = savedNativePath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : savedNativePath.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? savedNativePath : savedNativePath.substr(slash + 1);
    return folder + "." + name + ".mime-part";
}

void Base64Lines::Put(char c, std::string& out) {
    if (lineLength > 0 && column == lineLength) {
        out += lineEnd;
        column = 0;
    }
    out.push_back(c);
    ++column;
}

std::string Base64Lines::Feed(const char* data, std::size_t count) {
    std::string out;
    held.append(data, count);
    std::size_t at = 0;
    for (; at + 3 <= held.size(); at += 3) {
        const auto b0 = static_cast<unsigned char>(held[at]);
        const auto b1 = static_cast<unsigned char>(held[at + 1]);
        const auto b2 = static_cast<unsigned char>(held[at + 2]);
        Put(kBase64Letters[b0 >> 2], out);
        Put(kBase64Letters[((b0 & 3) << 4) | (b1 >> 4)], out);
        Put(kBase64Letters[((b1 & 15) << 2) | (b2 >> 6)], out);
        Put(kBase64Letters[b2 & 63], out);
    }
    held.erase(0, at);
    return out;
}

std::string Base64Lines::Finish() {
    std::string out;
    if (held.size() == 1) {
        const auto b0 = static_cast<unsigned char>(held[0]);
        Put(kBase64Letters[b0 >> 2], out);
        Put(kBase64Letters[(b0 & 3) << 4], out);
        Put('=', out);
        Put('=', out);
    } else if (held.size() == 2) {
        const auto b0 = static_cast<unsigned char>(held[0]);
        const auto b1 = static_cast<unsigned char>(held[1]);
        Put(kBase64Letters[b0 >> 2], out);
        Put(kBase64Letters[((b0 & 3) << 4) | (b1 >> 4)], out);
        Put(kBase64Letters[(b1 & 15) << 2], out);
        Put('=', out);
    }
    held.clear();
    return out;
}

Sha256Text::Sha256Text() : checksum(g_checksum_new(G_CHECKSUM_SHA256)) {}

Sha256Text::~Sha256Text() {
    g_checksum_free(static_cast<GChecksum*>(checksum));
}

void Sha256Text::Feed(const char* data, std::size_t count) {
    g_checksum_update(static_cast<GChecksum*>(checksum), reinterpret_cast<const guchar*>(data),
                      static_cast<gssize>(count));
}

std::string Sha256Text::Finish() {
    return g_checksum_get_string(static_cast<GChecksum*>(checksum));
}

std::string HeadersOfReturningPart(const std::string& headers, const std::string& lineEnd) {
    std::string kept;
    for (const std::string& field : FieldsOf(headers)) {
        if (field == "\n" || field == "\r\n") {
            break;
        }
        if (!IsField(field, kExternalUrlHeader) && !IsField(field, "X-Mozilla-Altered") &&
            !IsField(field, "Content-Transfer-Encoding") && !IsField(field, kDetachedHeader)) {
            kept += field;
        }
    }
    return kept + "Content-Transfer-Encoding: base64" + lineEnd + lineEnd;
}

} // namespace embedded
