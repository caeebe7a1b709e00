// The link a MIME message keeps in place of a part whose file was saved and taken out: the stub
// part a mail client opens (Thunderbird's "X-Mozilla-External-Attachment-URL" and
// "X-Mozilla-Altered" headers under the part's own Content-Type), with a header of our own,
// "X-Filvex-Detached", that holds what putting the part back byte for byte needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace embedded {

inline constexpr char kDetachedHeader[] = "X-Filvex-Detached";
inline constexpr char kExternalUrlHeader[] = "X-Mozilla-External-Attachment-URL";

// How the part's content bytes come back from the saved file's bytes.
enum class ContentForm {
    // They are the file's bytes (7bit, 8bit, binary).
    kIdentity,
    // base64 in lines of `lineLength` characters, each ended by the message's line end, the last
    // followed by `trailingLineEnds` line ends.
    kBase64,
    // Encoding the file again would not give them: they are kept in a file beside the saved file.
    kKept,
};

struct DetachedPart {
    // The attachment's name (UTF-8) and the saved file's path as the link holds it.
    std::string fileName;
    std::string path;
    // The part's header block as it was, its empty line included.
    std::string headers;
    std::uint64_t size = 0;
    // SHA-256 of the decoded content, and of the content bytes as they stood, in hexadecimal.
    std::string sha256;
    std::string encodedSha256;
    // SHA-256 of the saved file when the save wrote it otherwise than the content (its summary
    // properties written into it): a reattach of that file brings the part back too.
    std::string fileSha256;
    ContentForm form = ContentForm::kIdentity;
    // The part was a message (message/rfc822), saved as a message file of another kind.
    bool message = false;
    // Binary values the link held besides its path and name (the module's own record of the
    // attachment), given back with the link: tag and bytes.
    std::vector<std::pair<std::uint32_t, std::string>> carried;
    std::uint32_t lineLength = 0;
    std::uint32_t trailingLineEnds = 0;
};

// The stub part that takes the place of the part (its headers, the empty line and a short
// text, without the line end that belongs to the boundary after it), in the line end `lineEnd`
// the message uses. `nativePath` is the saved file's native path, for the URL.
// With `wholeMessage`, the part is the whole body of its message and `part.headers` the
// message's header block: the stub is the message, its own fields kept but those of the part.
std::string StubPart(const DetachedPart& part, const std::string& nativePath,
                     const std::string& lineEnd, bool wholeMessage = false);

// The record of a stub's "X-Filvex-Detached" header value (folded or not); nothing when it is
// not one this reader knows.
std::optional<DetachedPart> ParseDetachedHeader(const std::string& value);

// The native path of a "file://" URL; nothing for another kind of URL, or one whose path is not
// UTF-8.
std::optional<std::string> PathOfFileUrl(const std::string& url);

// Where the content bytes of a part kept in the `kKept` form lie, beside its saved file.
std::string KeptBytesPath(const std::string& savedNativePath);

// base64 of a content fed block by block, in lines of `lineLength` characters.
class Base64Lines {
  public:
    Base64Lines(std::uint32_t lineLength, std::string lineEnd)
        : lineLength(lineLength), lineEnd(std::move(lineEnd)) {}
    std::string Feed(const char* data, std::size_t count);
    // The last characters and their padding, without a line end after them.
    std::string Finish();

  private:
    void Put(char c, std::string& out);
    std::uint32_t lineLength;
    std::string lineEnd;
    std::string held;
    std::uint32_t column = 0;
};

// The header block of a part that comes back in place of a stub another program left (one
// without our record, such as the mail client's own detach): the stub's fields but its file
// URL, its mark of the detach and its transfer encoding, with base64 as the encoding. `headers`
// is the stub's block, its empty line included; so is the result.
std::string HeadersOfReturningPart(const std::string& headers, const std::string& lineEnd);

// SHA-256 of bytes fed block by block, in hexadecimal.
class Sha256Text {
  public:
    Sha256Text();
    ~Sha256Text();
    Sha256Text(const Sha256Text&) = delete;
    Sha256Text& operator=(const Sha256Text&) = delete;
    void Feed(const char* data, std::size_t count);
    std::string Finish();

  private:
    void* checksum;
};

} // namespace embedded
