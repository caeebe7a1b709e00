// The registry editor's export format: a root's keys and values parsed from the text of its
// file, every line that is not understood kept in its place, and the text written back; the
// file's bytes in UTF-8 or UTF-16LE.
#include "platform/embedded/registry/registry_text.h"

#include "platform/embedded/unicode/utf16.h"
#include "platform/embedded/unicode/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>

namespace embedded {
namespace {

// Written first into a hive that has no layout. Outside any section, a line matching it exactly
// after trimming, or matching "REGEDIT4", is kept without being reported as not understood.
constexpr const char* Header = "Windows Registry Editor Version 5.00";

// Lowercases byte by byte with std::tolower, so names and root heads compare without regard to
// case.
std::string Folded(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Returns an empty string when the line is all whitespace, since begin then meets end.
std::string Trimmed(const std::string& line) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) {
        --end;
    }
    return line.substr(begin, end - begin);
}

// Reads a quoted text starting at `at` (on the opening quote), undoing \\ and \".
std::optional<std::string> Unquote(const std::string& line, std::size_t& at) {
    // Precondition: `at` is on the opening quote; anything else is no quoted text.
    if (at >= line.size() || line[at] != '"') {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out.push_back(line[++i]);
        } else if (line[i] == '"') {
            // Moves `at` past the closing quote, so the caller can look for the "=" after the
            // name.
            at = i + 1;
            return out;
        } else {
            out.push_back(line[i]);
        }
    }
    // No closing quote: nothing is returned and `at` stays where it was.
    return std::nullopt;
}

// The inverse of Unquote: only backslash and double quote are escaped, so Unquote(Quote(t)) gives
// t back.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

// Parses comma-separated hex items, ignoring whitespace anywhere. Empty text gives no bytes, and
// empty items are skipped, so "01,,02" gives {1, 2}.
std::optional<std::vector<BYTE>> HexBytes(const std::string& text) {
    std::vector<BYTE> bytes;
    std::string digits;
    auto flush = [&]() -> bool {
        if (digits.empty()) {
            return true;
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        // Each item must be hex as a whole and fit one byte, so "1ff" or "zz" rejects the whole
        // value.
        if (*end != '\0' || value > 0xFF) {
            return false;
        }
        bytes.push_back(static_cast<BYTE>(value));
        digits.clear();
        return true;
    };
    for (char c : text) {
        if (c == ',') {
            if (!flush()) {
                return std::nullopt;
            }
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    if (!flush()) {
        return std::nullopt;
    }
    return bytes;
}

// The value part after "=": a quoted text, dword:, hex: or hex(<type>):.
std::optional<RegistryValue> ParseData(const std::string& data) {
    RegistryValue value;
    if (!data.empty() && data[0] == '"') {
        std::size_t at = 0;
        const auto text = Unquote(data, at);
        if (!text) {
            return std::nullopt;
        }
        value.type = REG_SZ;
        value.data.assign(text->begin(), text->end());
        value.data.push_back(0);
        return value;
    }
    // The lowercase copy only matches the prefixes case-insensitively; digits are still taken from
    // `data`.
    const std::string lower = Folded(data);
    if (lower.rfind("dword:", 0) == 0) {
        char* end = nullptr;
        const std::string digits = Trimmed(data.substr(6));
        const unsigned long number = std::strtoul(digits.c_str(), &end, 16);
        // More than 8 digits would not fit 32 bits, so they are rejected. An empty or partly
        // non-hex number is rejected too.
        if (digits.empty() || *end != '\0' || digits.size() > 8) {
            return std::nullopt;
        }
        value.type = REG_DWORD;
        // Stored little-endian: "dword:0000002a" gives the bytes 2a 00 00 00.
        for (int i = 0; i < 4; ++i) {
            value.data.push_back(static_cast<BYTE>((number >> (8 * i)) & 0xFF));
        }
        return value;
    }
    std::size_t colon = std::string::npos;
    if (lower.rfind("hex:", 0) == 0) {
        value.type = REG_BINARY;
        // Index of the ':' in "hex:", so the bytes start at 4.
        colon = 3;
    } else if (lower.rfind("hex(", 0) == 0) {
        const std::size_t close = lower.find("):");
        if (close == std::string::npos) {
            return std::nullopt;
        }
        // The number between the parentheses is the type, read as hex: "hex(2):41,00" gives type 2
        // with bytes 41 00. colon then points at the ':' of "):".
        value.type =
            static_cast<DWORD>(std::strtoul(lower.substr(4, close - 4).c_str(), nullptr, 16));
        colon = close + 1;
    } else {
        return std::nullopt;
    }
    auto bytes = HexBytes(data.substr(colon + 1));
    if (!bytes) {
        return std::nullopt;
    }
    value.data = std::move(*bytes);
    return value;
}

std::string DataText(const RegistryValue& value) {
    // Written as a quoted text only when its one NUL is the last byte. "a\0b\0" of type REG_SZ
    // fails the memchr test and falls through to hex(1):61,00,62,00.
    if (value.type == REG_SZ && !value.data.empty() && value.data.back() == 0 &&
        std::memchr(value.data.data(), 0, value.data.size() - 1) == nullptr) {
        return Quote(std::string(value.data.begin(), value.data.end() - 1));
    }
    // Large enough for "dword:" plus 8 digits, or for "hex(ffffffff):", each with its NUL.
    char text[16];
    if (value.type == REG_DWORD && value.data.size() == 4) {
        // Reassembled little-endian; the top byte is widened to DWORD before its shift. A
        // REG_DWORD whose data is not exactly 4 bytes is written as hex(4): instead.
        const DWORD number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                             (static_cast<DWORD>(value.data[3]) << 24);
        std::snprintf(text, sizeof text, "dword:%08x", number);
        return text;
    }
    std::string out;
    if (value.type == REG_BINARY) {
        out = "hex:";
    } else {
        std::snprintf(text, sizeof text, "hex(%x):", value.type);
        out = text;
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        // Bytes are joined by commas on one line: {0x01, 0xab} gives "hex:01,ab". Long values are
        // never split over lines here.
        std::snprintf(text, sizeof text, i == 0 ? "%02x" : ",%02x", value.data[i]);
        out += text;
    }
    return out;
}

} // namespace

// Equal only at equal length, comparing each byte case-folded.
bool SameRegistryName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

RegistryKey* RegistryHive::Find(const std::string& path) {
    // The non-const Find reuses the const search and casts the result back, since the hive itself
    // is not const.
    return const_cast<RegistryKey*>(std::as_const(*this).Find(path));
}

// Linear search that returns the first match. The parser looks for an existing key before adding
// one, so each key it makes has its own case-folded path.
const RegistryKey* RegistryHive::Find(const std::string& path) const {
    for (const RegistryKey& key : keys) {
        if (SameRegistryName(key.path, path)) {
            return &key;
        }
    }
    return nullptr;
}

// True for the key itself or any key below it; the empty path, the root, is always there. With a
// key "Software\A\B", Has("software\a") is true but Has("Soft") is false, because the next
// character must be a backslash.
bool RegistryHive::Has(const std::string& path) const {
    if (path.empty()) {
        return true;
    }
    const std::string folded = Folded(path);
    for (const RegistryKey& key : keys) {
        const std::string candidate = Folded(key.path);
        if (candidate == folded ||
            (candidate.size() > folded.size() && candidate.compare(0, folded.size(), folded) == 0 &&
             candidate[folded.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

const char* RootNameOf(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Reads the text line by line. A header starts or reopens a key, a value line joins the current
// key, and every other line is kept verbatim where it stood, so writing back reproduces it. Only
// the first line not understood is recorded in unreadable.
RegistryHive ParseRegistryText(const std::string& text, RegistryRoot root) {
    RegistryHive hive;
    // One CR LF anywhere makes every line be written back with CR LF.
    hive.crlf = text.find("\r\n") != std::string::npos;
    const std::string rootName = Folded(RootNameOf(root));
    const std::string shortName = root == RegistryRoot::CurrentUser ? "hkcu" : "hklm";
    RegistryKey* current = nullptr;
    // Within a section of another root: its lines are that root's business.
    bool otherRoot = false;
    std::istringstream lines(text);
    std::string raw;
    std::size_t lineNumber = 0;
    // Lines kept inside a section belong to that key, so they move with it; lines before any
    // section go into the file's layout.
    auto keep = [&](const std::string& line) {
        if (current != nullptr) {
            current->lines.push_back({false, line});
        } else {
            hive.layout.push_back({false, line});
        }
    };
    // A line kept that this root's reading does not understand.
    auto misunderstood = [&](std::size_t number, const std::string& line, const char* what) {
        // Only the first fault is kept, since it is what RegistryFault reports.
        if (hive.unreadable.empty()) {
            hive.unreadable = "line " + std::to_string(number) + " (" + line + ") " + what;
        }
    };
    while (std::getline(lines, raw)) {
        ++lineNumber;
        // A value continued over several lines is reported by the number of its first line.
        const std::size_t firstLine = lineNumber;
        // Every carriage return before the line's end goes with it: one kept would end the
        // line in CR LF when it is written back with line feeds alone.
        while (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        std::string source = raw;
        std::string line = Trimmed(raw);
        // A long hex value goes on over lines that end in a backslash.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
               std::getline(lines, raw)) {
            ++lineNumber;
            while (!raw.empty() && raw.back() == '\r') {
                raw.pop_back();
            }
            source += "\n" + raw;
            line.pop_back();
            line += Trimmed(raw);
        }
        if (line.empty() || line[0] == ';') {
            keep(source);
            continue;
        }
        if (line[0] == '[') {
            // Reset first, so the values after a broken or foreign header are never added to the
            // key before it.
            current = nullptr;
            otherRoot = false;
            // The last ']' closes the header, so a path may itself contain ']'; text after it is
            // ignored.
            const std::size_t close = line.rfind(']');
            if (close == std::string::npos || line.size() < 2 || line[1] == '-') {
                keep(source); // a deletion section or a broken line: kept, not applied
                misunderstood(firstLine, line,
                              close == std::string::npos || line.size() < 2
                                  ? "is no section header"
                                  : "deletes a key, which a file of settings cannot");
                continue;
            }
            const std::string path = line.substr(1, close - 1);
            const std::size_t slash = path.find('\\');
            const std::string head = Folded(path.substr(0, slash));
            // A section of another root: kept and marked, so that its value lines, which meet no
            // current key, are kept without being reported.
            if (head != rootName && head != shortName) {
                keep(source);
                otherRoot = true;
                continue;
            }
            // "[HKEY_CURRENT_USER]" alone gives the empty path, the root key itself.
            const std::string below = slash == std::string::npos ? "" : path.substr(slash + 1);
            // A second header for the same key reopens it. Its position and header text stay those
            // of the first, and this header's own text is not kept.
            current = hive.Find(below);
            if (current == nullptr) {
                // The header is kept as written, so a short spelling such as HKCU is written back
                // the same way.
                hive.keys.push_back({below, {}, source, {}});
                hive.layout.push_back({true, below});
                current = &hive.keys.back();
            }
            continue;
        }
        if (current == nullptr) {
            keep(source);
            if (!otherRoot && line != Header && line != "REGEDIT4") {
                misunderstood(firstLine, line, "is not in a section");
            }
            continue;
        }
        std::string name;
        std::size_t at = 0;
        // "@" names the default value, whose name is empty.
        if (line[0] == '@') {
            at = 1;
        } else {
            auto quoted = Unquote(line, at);
            if (!quoted) {
                keep(source);
                misunderstood(firstLine, line, "is no value");
                continue;
            }
            name = *quoted;
        }
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        std::optional<RegistryValue> value;
        // Anything but "=" after the name, or nothing at all, leaves no value.
        if (at < line.size() && line[at] == '=') {
            value = ParseData(Trimmed(line.substr(at + 1)));
        }
        if (!value) {
            keep(source);
            misunderstood(firstLine, line, "is no value the registry editor writes");
            continue;
        }
        value->name = name;
        value->source = source;
        // A later line for the same value wins, as the editor imports; the earlier one goes.
        std::erase_if(current->values, [&](const RegistryValue& existing) {
            return SameRegistryName(existing.name, name);
        });
        std::erase_if(current->lines, [&](const RegistryKeyLine& existing) {
            return existing.isValue && SameRegistryName(existing.text, name);
        });
        current->values.push_back(*value);
        current->lines.push_back({true, name});
    }
    return hive;
}

namespace {

std::string ValueLine(const RegistryValue& value) {
    return (value.name.empty() ? "@" : Quote(value.name)) + "=" + DataText(value);
}

std::string HeaderOf(const RegistryKey& key, RegistryRoot root) {
    return "[" + std::string(RootNameOf(root)) + (key.path.empty() ? "" : "\\") + key.path + "]";
}

// A key's section: its lines as they were, each value as it was unless it changed, values
// that are gone left out, and new values after the last value the section had.
void AppendKey(std::vector<std::string>& out, const RegistryKey& key, RegistryRoot root) {
    // An existing key keeps its original header text; a new key gets the long root name.
    out.push_back(key.header.empty() ? HeaderOf(key, root) : key.header);
    std::vector<std::string> body;
    std::size_t afterLastValue = 0;
    std::vector<bool> placed(key.values.size(), false);
    for (const RegistryKeyLine& line : key.lines) {
        if (!line.isValue) {
            body.push_back(line.text);
            continue;
        }
        for (std::size_t i = 0; i < key.values.size(); ++i) {
            // `placed` takes each value once, even if two lines carry its name.
            if (!placed[i] && SameRegistryName(key.values[i].name, line.text)) {
                placed[i] = true;
                const RegistryValue& value = key.values[i];
                // A value that still has its source text is written back as read, continuation
                // lines included; one without it is written fresh.
                body.push_back(value.source.empty() ? ValueLine(value) : value.source);
                afterLastValue = body.size();
                break;
            }
        }
    }
    std::vector<std::string> added;
    for (std::size_t i = 0; i < key.values.size(); ++i) {
        // Values that no line names are new; they are gathered to go in after the last value
        // placed.
        if (!placed[i]) {
            added.push_back(ValueLine(key.values[i]));
        }
    }
    if (key.header.empty() && key.lines.empty()) {
        added.push_back(""); // a new section ends with a blank line, as the editor writes it
    }
    // New values go just after the last value placed, ahead of any trailing blank or comment
    // lines. With [value a, blank], b lands between them; with no values placed, they go right
    // after the header.
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(afterLastValue), added.begin(),
                added.end());
    out.insert(out.end(), body.begin(), body.end());
}

// UTF-16LE bytes: a text's units, each low byte first.
std::string Utf16FromText(const std::string& text) {
    // Malformed UTF-8 is replaced rather than refused, so writing always produces bytes.
    const std::u16string units = Utf16FromUtf8(text, Malformed::Replace);
    std::string out;
    out.reserve(2 * units.size());
    for (const char16_t unit : units) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

// The text of UTF-16LE bytes; a last byte that makes no unit is left out. `malformed` tells
// whether anything was not well formed.
std::string TextFromUtf16(const std::string& bytes, bool& malformed) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        units.push_back(static_cast<char16_t>(
            static_cast<unsigned char>(bytes[at]) |
            (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8)));
    }
    std::string text = Utf8FromUtf16(units, Malformed::Replace, &malformed);
    malformed = malformed || bytes.size() % 2 != 0;
    return text;
}

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kUtf16Mark[] = "\xFF\xFE";
constexpr char kUtf16BigEndianMark[] = "\xFE\xFF";

} // namespace

std::string RegistryText(const RegistryHive& hive, RegistryRoot root) {
    std::vector<std::string> lines;
    // A hive with no layout, as for a new file, starts with the editor's header and a blank line.
    if (hive.layout.empty()) {
        lines = {Header, ""};
    }
    std::vector<bool> placed(hive.keys.size(), false);
    auto place = [&](std::size_t i) {
        placed[i] = true;
        AppendKey(lines, hive.keys[i], root);
    };
    // The layout gives the file's order: kept lines as they stand, and each key name placed with
    // its section at that point.
    for (const RegistryFileLine& line : hive.layout) {
        if (!line.isKey) {
            lines.push_back(line.text);
            continue;
        }
        for (std::size_t i = 0; i < hive.keys.size(); ++i) {
            if (!placed[i] && SameRegistryName(hive.keys[i].path, line.text)) {
                place(i);
                break;
            }
        }
    }
    // Keys the layout does not name are appended, each set apart by a blank line unless the text
    // already ends in one.
    for (std::size_t i = 0; i < hive.keys.size(); ++i) {
        if (!placed[i]) {
            if (!lines.empty() && !lines.back().empty()) {
                lines.push_back("");
            }
            place(i);
        }
    }
    const char* end = hive.crlf ? "\r\n" : "\n";
    std::string out;
    for (const std::string& line : lines) {
        // A value kept as written may go on over lines of its own.
        std::size_t from = 0;
        // A kept value may hold "\n" between its lines; each piece ends with the hive's own line
        // ending.
        for (std::size_t at = line.find('\n'); at != std::string::npos;
             from = at + 1, at = line.find('\n', from)) {
            out += line.substr(from, at - from) + end;
        }
        out += line.substr(from) + end;
    }
    return out;
}

std::string RegistryFileBytes(const RegistryHive& hive, RegistryRoot root) {
    const std::string text = RegistryText(hive, root);
    // Writes back in the encoding the file was read in, so a round trip keeps its form.
    switch (hive.encoding) {
    case RegistryEncoding::Utf16:
        return std::string(kUtf16Mark) + Utf16FromText(text);
    case RegistryEncoding::Utf8WithMark:
        return kUtf8Mark + text;
    case RegistryEncoding::Utf8:
        break;
    }
    return text;
}

// Tells the encoding by the byte-order mark and parses even malformed text, so the user's file can
// still be read around its faults. An encoding fault takes the place of the first line's fault in
// unreadable.
RegistryHive ParseRegistryFile(const std::string& bytes, RegistryRoot root) {
    RegistryHive hive;
    std::string encodingFault;
    if (bytes.rfind(kUtf16Mark, 0) == 0) {
        bool malformed = false;
        hive = ParseRegistryText(TextFromUtf16(bytes.substr(2), malformed), root);
        hive.encoding = RegistryEncoding::Utf16;
        if (malformed) {
            encodingFault = "its UTF-16 text is not well formed";
        }
    } else if (bytes.rfind(kUtf8Mark, 0) == 0) {
        hive = ParseRegistryText(bytes.substr(3), root);
        hive.encoding = RegistryEncoding::Utf8WithMark;
        if (!IsWellFormedUtf8(std::string_view(bytes).substr(3))) {
            encodingFault = "its UTF-8 text is not well formed";
        }
    } else {
        hive = ParseRegistryText(bytes, root);
        // NUL bytes are the mark of UTF-16 without its byte-order mark, or big-endian.
        if (bytes.rfind(kUtf16BigEndianMark, 0) == 0 || bytes.find('\0') != std::string::npos) {
            encodingFault = "it is UTF-16 big-endian or without its byte-order mark (the "
                            "registry editor writes UTF-16LE with its mark, or UTF-8)";
        } else if (!IsWellFormedUtf8(bytes)) {
            encodingFault = "it is neither UTF-8 nor UTF-16LE with its byte-order mark";
        }
    }
    if (!encodingFault.empty()) {
        hive.unreadable = encodingFault;
    }
    return hive;
}

} // namespace embedded
