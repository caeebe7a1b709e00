// The tests' own folders and the messages in them: a folder of a test's own, the sample
// mailbox's .msg files, and what a message or a saved file holds, read back through the session
// and ole32 as the module reads and writes them.
#pragma once

#include "tests/windows/client/stand_in_client.h"

#include <windows.h>

#include <string>
#include <vector>

namespace stand_in {

// A folder of the test's own under the system's temporary folder, empty at the start and
// removed with all it holds at the end.
class TempFolder {
  public:
    explicit TempFolder(const char* name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The .msg files directly in the folder, in the order the file system lists them.
std::vector<std::string> MessagesIn(const std::string& folder);

// What a message holds, read through the session as the module reads it.
struct Attachment {
    LONG method = 0;
    std::string name;
    std::string path;
    FILETIME modified{};
};
struct Message {
    std::string sender;
    std::string subject;
    std::vector<Attachment> attachments;
};

// The message of the client's selection at `index`; false when it does not open.
bool ReadMessage(Client& client, ULONG index, Message& read);

// Adds a by-value attachment of that name and content to the message of the client's selection
// at `index`, and saves the message.
bool AddAttachment(Client& client, ULONG index, const std::string& name,
                   const std::string& content);

std::wstring Wide(const std::string& text);
std::string FileContent(const std::string& path);
bool Exists(const std::string& path);

// The author and subject of a saved file's summary properties; false when the file has none the
// platform can open.
bool ReadSummary(const std::string& path, std::wstring& author, std::wstring& subject);

FILETIME LastWriteTime(const std::string& path);

} // namespace stand_in
