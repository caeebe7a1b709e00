// The splitting, argument by argument in one pass over the line, with the quote and backslash rules
// applied as each character comes.
#include "platform/embedded/system/command_line.h"

namespace embedded {

// Arguments split at spaces and tabs outside quotes, and a quote toggles quoting. Backslashes are
// literal unless a quote follows them: 2n backslashes before a quote give n backslashes and the
// quote toggles quoting, while 2n+1 give n backslashes and a literal quote. Example: a\\\"b
// becomes a\"b.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (at < line.size() && blank(line[at])) {
            ++at;
        }
        if (at >= line.size()) {
            return arguments;
        }
        std::string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !blank(line[at]))) {
            std::size_t slashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++slashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                argument.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                // When backslashes were taken, the character after them is left for the next round
                // of the loop, which may end the argument at a blank.
                argument.append(slashes, '\\');
                if (slashes == 0 && at < line.size()) {
                    argument += line[at];
                    ++at;
                }
            }
        }
        // Quotes alone still make an argument: "" yields an empty string.
        arguments.push_back(argument);
    }
}

} // namespace embedded
