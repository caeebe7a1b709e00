// Mail folders kept as one mbox file: where each message lies in the file, found by its
// "From " line, as mboxo and mboxrd write them (Thunderbird's local folders, mutt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace embedded {

// One message of an mbox file: its bytes are [begin, end) of the file, the "From " line and
// the empty line that parts it from the next message left out.
struct MboxMessageRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Whether the file opens as an mbox does: "From " on its first line (after a byte order mark).
bool LooksLikeMbox(const std::string& nativePath);

// The messages of an mbox file in file order, read through once in blocks; nothing when the
// file cannot be read. Every line that starts with "From " starts a message, as every writer
// escapes such a line in a body and as other readers split the file; the empty line before it,
// when there is one, ends the message before.
std::optional<std::vector<MboxMessageRange>> ListMboxMessages(const std::string& nativePath);

// Takes one ">" from each line that is "From " behind one or more ">": how mboxrd escapes a
// body line, and mboxo the one line it escapes. Fed block by block, as a part's bytes are read.
class MboxUnescaper {
  public:
    std::string Feed(const char* data, std::size_t count);
    // What was held back at the end, waiting to see whether its line is escaped.
    std::string Finish();

  private:
    bool atLineStart = true;
    // The start of a line that may still turn out to be an escaped "From ".
    std::string held;
};

} // namespace embedded
