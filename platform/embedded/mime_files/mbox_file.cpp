// The messages of an mbox file, found in one pass over it in blocks, and the un-escaping of
// the body lines its writer escaped.
#include "platform/embedded/mime_files/mbox_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace embedded {
namespace {

constexpr char kFromLine[] = "From ";
constexpr std::size_t kFromLength = 5;
constexpr std::size_t kBlock = 1 << 16;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File OpenForReading(const std::string& nativePath) {
    return File(std::fopen(nativePath.c_str(), "rb"), &std::fclose);
}

} // namespace

bool LooksLikeMbox(const std::string& nativePath) {
    File file = OpenForReading(nativePath);
    if (!file) {
        return false;
    }
    char start[8] = {};
    const std::size_t count = std::fread(start, 1, sizeof(start), file.get());
    std::size_t at = 0;
    if (count >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
        at = 3;
    }
    return count >= at + kFromLength && std::memcmp(start + at, kFromLine, kFromLength) == 0;
}

std::optional<std::vector<MboxMessageRange>> ListMboxMessages(const std::string& nativePath) {
    File file = OpenForReading(nativePath);
    if (!file) {
        return std::nullopt;
    }
    std::vector<MboxMessageRange> messages;
    // Lines are taken whole however long they are; only the line's start and kind are kept.
    std::string line;
    std::uint64_t lineStart = 0;
    std::uint64_t offset = 0;
    bool previousEmpty = true;
    // Where the empty line before the current line began: a message ends there when a "From "
    // line follows.
    std::uint64_t emptyLineStart = 0;
    auto endLine = [&](std::uint64_t next) {
        const bool empty = line == "\n" || line == "\r\n";
        if (line.compare(0, kFromLength, kFromLine) == 0) {
            if (!messages.empty()) {
                messages.back().end = previousEmpty ? emptyLineStart : lineStart;
            }
            messages.push_back({next, next});
        }
        if (empty) {
            emptyLineStart = lineStart;
        }
        previousEmpty = empty;
        line.clear();
        lineStart = next;
    };
    std::vector<char> block(kBlock);
    bool first = true;
    for (;;) {
        const std::size_t count = std::fread(block.data(), 1, block.size(), file.get());
        if (count == 0) {
            break;
        }
        std::size_t at = 0;
        if (first && count >= 3 && std::memcmp(block.data(), "\xEF\xBB\xBF", 3) == 0) {
            // A byte order mark before the first "From " line belongs to no message.
            at = 3;
            offset = 3;
            lineStart = 3;
        }
        first = false;
        for (; at < count; ++at, ++offset) {
            const char c = block[at];
            // Enough of each line to tell an empty line and a "From " line.
            if (line.size() < kFromLength + 1) {
                line.push_back(c);
            }
            if (c == '\n') {
                endLine(offset + 1);
            }
        }
    }
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    if (!line.empty()) {
        endLine(offset);
    }
    if (!messages.empty()) {
        // The last message runs to the end, without the empty line mbox writers put after it.
        messages.back().end =
            previousEmpty && emptyLineStart >= messages.back().begin ? emptyLineStart : offset;
    }
    return messages;
}

std::string MboxUnescaper::Feed(const char* data, std::size_t count) {
    std::string out;
    out.reserve(count + held.size());
    for (std::size_t i = 0; i < count; ++i) {
        const char c = data[i];
        if (!atLineStart) {
            out.push_back(c);
            atLineStart = c == '\n';
            continue;
        }
        held.push_back(c);
        // The held start is ">" repeated, then as much of "From " as has come.
        const std::size_t quotes = held.find_first_not_of('>');
        const std::size_t marks = quotes == std::string::npos ? held.size() : quotes;
        const std::string rest = held.substr(marks);
        const bool stillPossible =
            marks > 0 && std::strncmp(rest.c_str(), kFromLine, rest.size()) == 0;
        if (stillPossible && rest.size() < kFromLength) {
            continue;
        }
        out += stillPossible ? held.substr(1) : held;
        atLineStart = c == '\n';
        held.clear();
    }
    return out;
}

std::string MboxUnescaper::Finish() {
    std::string rest;
    rest.swap(held);
    atLineStart = true;
    return rest;
}

} // namespace embedded
