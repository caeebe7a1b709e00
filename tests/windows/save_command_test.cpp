// The Save command end to end in the stand-in client: the selected .msg files opened through
// OpenIMsgOnIStg over ole32, their attachments written through Win32 with their names and
// times and the message's sender and subject in their summary properties, and the messages
// rewritten with links in place of the attachments. scripts/test-windows prepares the mailbox
// in FILVEX_SAVE_RUN and reads the rewritten messages back on Linux afterwards.
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/ole_storage.h"
#include "resources/control_ids.h"
#include "tests/windows/client/stand_in_user.h"
#include "tests/windows/client/stand_in_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace stand_in;
namespace sa = control_ids::save_attachments;

std::vector<std::string> MessagesIn(const std::string& folder) {
    std::vector<std::string> files;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "\\*.msg").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return files;
    }
    do {
        files.push_back(folder + "\\" + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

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

std::string TextOf(const SPropValue& value) {
    return PROP_TYPE(value.ulPropTag) == PT_STRING8 && value.Value.lpszA != nullptr
               ? value.Value.lpszA
               : std::string();
}

std::string OneText(IMessage* message, ULONG tag) {
    LPSPropValue value = nullptr;
    std::string text;
    if (SUCCEEDED(HrGetOneProp(message, tag, &value))) {
        text = TextOf(*value);
        MAPIFreeBuffer(value);
    }
    return text;
}

bool ReadMessage(Client& client, ULONG index, Message& read) {
    LPMAPISESSION session = client.NewSession();
    ULONG type = 0;
    IUnknown* opened = nullptr;
    HRESULT hr = session->OpenEntry(sizeof index, reinterpret_cast<LPENTRYID>(&index), nullptr,
                                    MAPI_BEST_ACCESS, &type, &opened);
    if (FAILED(hr)) {
        session->Release();
        return false;
    }
    auto* message = static_cast<IMessage*>(opened);
    read.sender = OneText(message, PR_SENDER_NAME);
    read.subject = OneText(message, PR_SUBJECT);
    LPMAPITABLE table = nullptr;
    bool done = false;
    if (SUCCEEDED(message->GetAttachmentTable(0, &table))) {
        SizedSPropTagArray(4, columns) = {4,
                                          {PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME,
                                           PR_ATTACH_LONG_PATHNAME, PR_LAST_MODIFICATION_TIME}};
        LPSRowSet rows = nullptr;
        if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                     nullptr, 0, &rows))) {
            for (ULONG r = 0; r < rows->cRows; ++r) {
                const SPropValue* values = rows->aRow[r].lpProps;
                Attachment attachment;
                if (values[0].ulPropTag == PR_ATTACH_METHOD) {
                    attachment.method = values[0].Value.l;
                }
                attachment.name = TextOf(values[1]);
                attachment.path = TextOf(values[2]);
                if (values[3].ulPropTag == PR_LAST_MODIFICATION_TIME) {
                    attachment.modified = values[3].Value.ft;
                }
                read.attachments.push_back(attachment);
            }
            FreeProws(rows);
            done = true;
        }
        table->Release();
    }
    message->Release();
    session->Release();
    return done;
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

// The summary properties of a saved file; false when the file has none the platform can open.
bool ReadSummary(const std::string& path, std::wstring& author, std::wstring& subject) {
    IPropertySetStorage* sets = nullptr;
    IUnknown* storage = nullptr;
    if (FAILED(StgOpenStorageEx(Wide(path).c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE, STGFMT_ANY, 0,
                                nullptr, nullptr, IID_IUnknown,
                                reinterpret_cast<void**>(&storage)))) {
        return false;
    }
    // Asked for by its own interface: a storage need not be its property sets.
    HRESULT hr = storage->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&sets));
    storage->Release();
    if (FAILED(hr)) {
        return false;
    }
    IPropertyStorage* summary = nullptr;
    bool read = false;
    if (SUCCEEDED(
            sets->Open(FMTID_SummaryInformation, STGM_READ | STGM_SHARE_EXCLUSIVE, &summary))) {
        PROPSPEC specs[2] = {};
        specs[0].ulKind = specs[1].ulKind = PRSPEC_PROPID;
        specs[0].propid = PIDSI_AUTHOR;
        specs[1].propid = PIDSI_SUBJECT;
        PROPVARIANT values[2] = {};
        if (SUCCEEDED(summary->ReadMultiple(2, specs, values))) {
            auto text = [](const PROPVARIANT& v) -> std::wstring {
                if (v.vt == VT_LPWSTR && v.pwszVal != nullptr) {
                    return v.pwszVal;
                }
                return v.vt == VT_LPSTR && v.pszVal != nullptr
                           ? std::wstring(v.pszVal, v.pszVal + lstrlenA(v.pszVal))
                           : std::wstring();
            };
            author = text(values[0]);
            subject = text(values[1]);
            FreePropVariantArray(2, values);
            read = true;
        }
        summary->Release();
    }
    sets->Release();
    return read;
}

FILETIME LastWriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

TEST(SaveCommandTest, SavesTheSelectionsAttachmentsAndLeavesLinksInTheRewrittenMessages) {
    const char* run = std::getenv("FILVEX_SAVE_RUN");
    const char* ownMapi32 = std::getenv("FILVEX_TEST_MAPI32");
    if (ownMapi32 == nullptr || std::string(ownMapi32) != "1" || run == nullptr) {
        GTEST_SKIP() << "needs the test MAPI32.DLL (Wine's own aborts in OpenIMsgSession and "
                        "OpenIMsgOnIStg) and a mailbox in FILVEX_SAVE_RUN";
    }
    const std::string inbox = std::string(run) + "\\mailbox\\Inbox";
    const std::string target = std::string(run) + "\\saved";
    const std::vector<std::string> selection = MessagesIn(inbox);
    ASSERT_FALSE(selection.empty()) << inbox;

    Client client;
    ASSERT_NE(client.Module(), nullptr);
    client.Select(selection);
    std::vector<Message> before(selection.size());
    for (ULONG i = 0; i < selection.size(); ++i) {
        ASSERT_TRUE(ReadMessage(client, i, before[i])) << selection[i];
    }

    Installed installed = client.Install(EECONTEXT_VIEWER);
    ASSERT_NE(installed.commands, nullptr);
    StandInUser user;
    user.Expect("Filvex - Save Attachments", [&](HWND dialog) {
        SetControlText(dialog, sa::kTargetFolder, target);
        Toggle(dialog, sa::kSenderNameButton);
        if (!IsChecked(dialog, sa::kRemoveAttachments)) {
            Toggle(dialog, sa::kRemoveAttachments);
        }
        if (!IsChecked(dialog, sa::kLeaveLinks)) {
            Toggle(dialog, sa::kLeaveLinks);
        }
        Press(dialog, sa::kSaveNow);
    });
    user.Start();
    EXPECT_EQ(installed.commands->DoCommand(&client.Callbacks(), kFirstExtensionCommand), S_OK);
    user.Stop();
    installed.commands->Release();
    EXPECT_TRUE(user.Missed().empty());
    for (const std::string& window : user.Unexpected()) {
        ADD_FAILURE() << "came unexpected: " << window;
    }
    // Every message the command opened was let go, and the client heard of it.
    EXPECT_EQ(OpenMessageStorages(), 0);

    size_t timed = 0;
    for (ULONG i = 0; i < selection.size(); ++i) {
        SCOPED_TRACE(selection[i]);
        Message after;
        ASSERT_TRUE(ReadMessage(client, i, after));
        size_t links = 0;
        for (const Attachment& attachment : before[i].attachments) {
            if (attachment.method != ATTACH_BY_VALUE) {
                continue;
            }
            // One subfolder per sender; the file keeps the attachment's name and time.
            const std::string saved = target + "\\" + before[i].sender + "\\" + attachment.name;
            SCOPED_TRACE(saved);
            ASSERT_NE(GetFileAttributesA(saved.c_str()), INVALID_FILE_ATTRIBUTES);
            if (attachment.modified.dwHighDateTime != 0 || attachment.modified.dwLowDateTime != 0) {
                const FILETIME written = LastWriteTime(saved);
                EXPECT_EQ(CompareFileTime(&written, &attachment.modified), 0);
                ++timed;
            }
            std::wstring author;
            std::wstring subject;
            if (ReadSummary(saved, author, subject)) {
                EXPECT_EQ(author, Wide(before[i].sender));
                EXPECT_EQ(subject, Wide(before[i].subject));
            } else {
                // Property sets of a file that is not a compound file are the file system's:
                // Wine keeps none, and the module's writing of them fails silently there.
                std::printf("note: %s has no summary properties on this platform\n", saved.c_str());
            }
            // The attachment left the message; a link to the saved file took its place.
            bool linked = false;
            for (const Attachment& now : after.attachments) {
                EXPECT_FALSE(now.method == ATTACH_BY_VALUE && now.name == attachment.name);
                if ((now.method == ATTACH_BY_REFERENCE || now.method == ATTACH_BY_REF_RESOLVE) &&
                    now.path == saved) {
                    linked = true;
                }
            }
            EXPECT_TRUE(linked);
            ++links;
        }
        EXPECT_GT(links, 0u);
    }
    // The mailbox has attachments with times of their own, so the times were checked.
    EXPECT_GT(timed, 0u);
    EXPECT_EQ(OpenMessageStorages(), 0);
}

} // namespace
