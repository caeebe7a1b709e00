#include "platform/com_ptr.h"
#include "platform/embedded/files/barriers.h"
#include "platform/embedded/storage/compound_file.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/unicode/utf16.h"
#include "platform/mapi_functions.h"
#include "platform/ole_storage.h"
#include "tests/support/shared_corpus.h"
#include "tests/support/sha256.h"
#include "tests/support/drive_test.h"
#include "tests/support/msg_through_storage.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using embedded::AttachmentData;
using embedded::MessageData;
using embedded::PropertyBag;
using embedded::PropertyValue;

constexpr ULONG kUnicodeBody = CHANGE_PROP_TYPE(PR_BODY, PT_UNICODE);
constexpr ULONG kStoreSupportMask = 0x340D0003;

const std::vector<ULONG> kExcluded = {PR_ACCESS,
                                      PR_BODY,
                                      PR_RTF_SYNC_BODY_COUNT,
                                      PR_RTF_SYNC_BODY_CRC,
                                      PR_RTF_SYNC_BODY_TAG,
                                      PR_RTF_SYNC_PREFIX_COUNT,
                                      PR_RTF_SYNC_TRAILING_COUNT};

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, got);
        }
        pclose(pipe);
    }
    return output;
}

bool MachineHas(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

std::string BigContent(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return bytes;
}

embedded::MessageDraft SourceDraft() {
    embedded::MessageDraft deep;
    deep.Subject("Tiefe Nachricht").File("tief.bin", std::string("\x00\x01\x02\xFF", 4));
    embedded::MessageDraft inner;
    inner.Subject("Ébauche — intérieur")
        .From("Zoë Ångström", "zoe@example.org")
        .Recipient("Ünal Öz", "unal@example.net")
        .File("notes intérieures.txt", "inner text")
        .Embedded("Deep one", deep);
    embedded::MessageDraft draft;
    draft.Subject("Rapport trimestriel – Köln 東京")
        .From("Ann Lee", "ann@example.com")
        .Received(embedded::UtcFileTime(2024, 3, 5, 14, 30))
        .Recipient("Bob Roe", "bob@example.com")
        .Recipient("Cé Dupré", "ce@example.fr", MAPI_CC)
        .File("Bericht äöü.pdf", "%PDF-1.4 content")
        .File("big.bin", BigContent(300 * 1024))
        .Link("Shared plan", "\\\\server\\share\\plan.docx")
        .Embedded("Forwarded", inner)
        .Text(kUnicodeBody, "Unicode body, left out")
        .Long(PR_ACCESS, 3)
        .Long(PR_RTF_SYNC_BODY_COUNT, 10)
        .Long(PR_RTF_SYNC_BODY_CRC, 11)
        .Text(PR_RTF_SYNC_BODY_TAG, "TAG")
        .Long(PR_RTF_SYNC_PREFIX_COUNT, 1)
        .Long(PR_RTF_SYNC_TRAILING_COUNT, 2)
        .Binary(PR_RTF_COMPRESSED, std::string("\x2d\x00\x00\x00\x2b\x00\x00\x00LZFu", 12))
        .Text(PR_MESSAGE_CLASS, "IPM.Note");
    return draft;
}

// Whether code page 1252 has a byte for every character of the text.
bool InWesternCodePage(const std::string& utf8) {
    const std::u16string extra = u"\u20AC\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030"
                                 u"\u0160\u2039\u0152\u017D\u2018\u2019\u201C\u201D\u2022"
                                 u"\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u017E\u0178";
    for (char16_t unit : embedded::Utf16FromUtf8(utf8)) {
        if ((unit >= 0x80 && unit < 0xA0) || (unit >= 0x100 && extra.find(unit) == extra.npos)) {
            return false;
        }
    }
    return true;
}

// The same value; a string as text, 8-bit text in its own type where the message's Western code
// page holds it.
void ExpectSameValue(const PropertyBag& expected, const PropertyBag& actual, ULONG tag) {
    SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << tag);
    const PropertyValue* want = expected.Find(tag);
    const PropertyValue* got = actual.Find(tag);
    ASSERT_NE(got, nullptr);
    const ULONG type = PROP_TYPE(want->tag);
    if (type == PT_STRING8 || type == PT_UNICODE) {
        EXPECT_EQ(actual.Text(tag), expected.Text(tag));
        const bool narrow = type == PT_STRING8 && InWesternCodePage(*expected.Text(tag));
        EXPECT_EQ(PROP_TYPE(got->tag), static_cast<ULONG>(narrow ? PT_STRING8 : PT_UNICODE));
    } else if (type == PT_BINARY) {
        EXPECT_EQ(actual.Binary(tag), expected.Binary(tag));
    } else {
        EXPECT_EQ(got->tag, want->tag);
        EXPECT_EQ(got->number, want->number);
    }
}

void ExpectSameBag(const PropertyBag& expected, const PropertyBag& actual,
                   const std::set<ULONG>& extraIds = {}) {
    for (const auto& [id, value] : expected.Values()) {
        ExpectSameValue(expected, actual, value.tag);
    }
    for (const auto& [id, value] : actual.Values()) {
        EXPECT_TRUE(expected.Find(value.tag) != nullptr || extraIds.count(id) > 0)
            << "unexpected tag 0x" << std::hex << value.tag;
    }
}

void ExpectSameMessage(const MessageData& expected, const MessageData& actual) {
    ExpectSameBag(expected, actual);
    ASSERT_EQ(actual.recipients.size(), expected.recipients.size());
    for (std::size_t i = 0; i < expected.recipients.size(); ++i) {
        ExpectSameBag(expected.recipients[i], actual.recipients[i]);
    }
    ASSERT_EQ(actual.attachments.size(), expected.attachments.size());
    auto want = expected.attachments.begin();
    for (auto got = actual.attachments.begin(); got != actual.attachments.end(); ++got, ++want) {
        ExpectSameBag(want->second, got->second);
        ASSERT_EQ(got->second.embedded != nullptr, want->second.embedded != nullptr);
        if (want->second.embedded) {
            ExpectSameMessage(*want->second.embedded, *got->second.embedded);
        }
    }
}

class MsgFileTest : public testing_support::DriveTest {
  protected:
    // What the engine does to save an embedded message as a ".msg" file, in its order.
    // `beforeSave` runs just before SaveChanges, which commits the storage.
    static HRESULT SaveAsMsg(IMessage* source, const std::u16string& path,
                             const std::function<void()>& beforeSave = {}) {
        return testing_support::CopyIntoNewMsg(source, path, kExcluded, beforeSave);
    }

    MessageData Expected() const {
        MessageData expected = SourceDraft().Data();
        for (ULONG tag : kExcluded) {
            expected.Remove(tag);
        }
        return expected;
    }

    std::string NativePath(const std::string& name) const { return temp.path() + "/" + name; }

    embedded::MessageStore store;
};

TEST_F(MsgFileTest, EngineOrderWritesAMessageThatOurReaderGivesBackWhole) {
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    bool absentBeforeSave = false;
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\Forwarded.msg",
                        [&] { absentBeforeSave = !temp.Exists("Forwarded.msg"); }),
              S_OK);
    EXPECT_TRUE(absentBeforeSave);
    struct stat info {};
    ASSERT_EQ(stat(NativePath("Forwarded.msg").c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    MessageData read;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("Forwarded.msg"), read), S_OK);
    const MessageData expected = Expected();
    ExpectSameBag(expected, read, {PROP_ID(kStoreSupportMask)});
    for (ULONG tag : kExcluded) {
        EXPECT_FALSE(read.Has(tag)) << std::hex << tag;
    }
    EXPECT_TRUE(read.Has(PR_RTF_COMPRESSED));
    ExpectSameMessage(expected, [&] {
        MessageData withoutMask = read;
        withoutMask.Remove(kStoreSupportMask);
        return withoutMask;
    }());
    // Two levels down, with its own attachment.
    const MessageData& inner = *std::next(read.attachments.begin(), 3)->second.embedded;
    ASSERT_EQ(inner.attachments.size(), 2u);
    const MessageData& deep = *std::next(inner.attachments.begin(), 1)->second.embedded;
    EXPECT_EQ(deep.Text(PR_SUBJECT), "Tiefe Nachricht");
    EXPECT_EQ(deep.attachments.begin()->second.Content(), std::string("\x00\x01\x02\xFF", 4));

    std::unique_ptr<embedded::CompoundStorageReader> root =
        embedded::CompoundStorageReader::OpenFile(NativePath("Forwarded.msg"));
    ASSERT_TRUE(root);
    embedded::ClassId mailMessage{};
    std::memcpy(mailMessage.data(), &CLSID_MailMessage, sizeof(CLSID));
    EXPECT_EQ(root->GetClassId(), mailMessage);
}

TEST_F(MsgFileTest, ABigAttachmentStaysInTheFileUntilItIsRead) {
    store.AddMessage(SourceDraft());
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\big.msg"), S_OK);

    ComPtr<IMessage> message;
    ASSERT_EQ(embedded::OpenMsgFile(NativePath("big.msg"), true, message.Out()), S_OK);
    MessageData read;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("big.msg"), read), S_OK);
    const PropertyValue* big = std::next(read.attachments.begin())->second.Find(PR_ATTACH_DATA_BIN);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big->source != nullptr);
    EXPECT_TRUE(big->bytes.empty());

    // Read through the attachment's stream, piece by piece.
    ComPtr<IAttach> attachment;
    ASSERT_EQ(message->OpenAttach(1, nullptr, 0, attachment.Out()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, stream.OutUnknown()),
              S_OK);
    std::string content;
    char chunk[10000];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) {
        content.append(chunk, got);
    }
    EXPECT_EQ(content, BigContent(300 * 1024));

    // A message over a .msg file copies into another .msg file, big content and all.
    ASSERT_EQ(SaveAsMsg(message.Get(), u"C:\\copy.msg"), S_OK);
    MessageData copy;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("copy.msg"), copy), S_OK);
    EXPECT_EQ(std::next(copy.attachments.begin())->second.Content(), BigContent(300 * 1024));
}

TEST_F(MsgFileTest, NamedPropertiesGoFromOneMsgFileToAnother) {
    SKIP_WITHOUT_SHARED_CORPUS_FILE("hiraoka_msgInMsgInMsg.msg");
    const std::string sample = testing_support::SharedCorpusFolder() + "/hiraoka_msgInMsgInMsg.msg";
    MessageData original;
    ASSERT_EQ(embedded::ReadMsgFile(sample, original), S_OK);
    ASSERT_GT(original.namedPropertyStreams.size(), 3u);
    ComPtr<IMessage> message;
    ASSERT_EQ(embedded::OpenMsgFile(sample, false, message.Out()), S_OK);
    ASSERT_EQ(SaveAsMsg(message.Get(), u"C:\\copy.msg"), S_OK);
    MessageData copy;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("copy.msg"), copy), S_OK);
    EXPECT_EQ(copy.namedPropertyStreams, original.namedPropertyStreams);
    EXPECT_EQ(copy.Text(PR_SUBJECT), original.Text(PR_SUBJECT));
}

int OpenDescriptors() {
    return std::stoi(RunCommand("ls /proc/" + std::to_string(getpid()) + "/fd | wc -l"));
}

TEST_F(MsgFileTest, ManyMessagesWithBigAttachmentsKeepFewFilesOpen) {
    const embedded::EntryId id = store.AddMessage(
        embedded::MessageDraft().Subject("Big").File("big.bin", BigContent(100 * 1024)));
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\one.msg"), S_OK);
    const std::string bytes = temp.ReadFile("one.msg");
    const int before = OpenDescriptors();
    std::vector<MessageData> messages(60);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string name = "m" + std::to_string(i) + ".msg";
        temp.WriteFile(name, bytes);
        ASSERT_EQ(embedded::ReadMsgFile(NativePath(name), messages[i]), S_OK);
    }
    for (const MessageData& message : messages) {
        EXPECT_EQ(message.attachments.begin()->second.Content(), BigContent(100 * 1024));
    }
    EXPECT_LT(OpenDescriptors() - before, 20);

    // A file written since it was read gives a failure, not other bytes.
    MessageData stale;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("m1.msg"), stale), S_OK);
    temp.WriteFile("m1.msg", bytes + std::string(512, '\0'));
    EXPECT_FALSE(stale.attachments.begin()->second.Binary(PR_ATTACH_DATA_BIN).has_value());
}

TEST_F(MsgFileTest, AMessageOverAFileKeepsItsChangeAfterSaving) {
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\edit.msg"), S_OK);
    {
        ComPtr<IMessage> message;
        ASSERT_EQ(embedded::OpenMsgFile(NativePath("edit.msg"), true, message.Out()), S_OK);
        SPropValue subject{};
        subject.ulPropTag = PR_SUBJECT;
        subject.Value.lpszA = const_cast<LPSTR>("Changed — encore");
        ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
        ASSERT_EQ(message->DeleteAttach(0, 0, nullptr, 0), S_OK);
        ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        // The big content that stayed in the replaced file still reads, from the new file,
        // where the attachment keeps the number it had.
        ComPtr<IAttach> attachment;
        ASSERT_EQ(message->OpenAttach(1, nullptr, 0, attachment.Out()), S_OK);
        LPSPropValue content = nullptr;
        ASSERT_EQ(HrGetOneProp(attachment.Get(), PR_ATTACH_DATA_BIN, &content), S_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->Value.bin.lpb),
                              content->Value.bin.cb),
                  BigContent(300 * 1024));
        MAPIFreeBuffer(content);
    }
    MessageData read;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("edit.msg"), read), S_OK);
    EXPECT_EQ(read.Text(PR_SUBJECT), "Changed — encore");
    EXPECT_EQ(read.attachments.size(), 3u);
    EXPECT_EQ(read.attachments.begin()->second.Content(), BigContent(300 * 1024));
}

// A message over a storage, as OpenIMsgOnIStg gives it to a caller of its own.
struct StorageMessage {
    LPMSGSESS session = nullptr;
    ComPtr<IMessage> message;

    HRESULT Open(IStorage* storage, ULONG flags = 0, MSGCALLRELEASE* callRelease = nullptr,
                 ULONG callerData = 0) {
        HRESULT hr = OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session);
        if (SUCCEEDED(hr)) {
            hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                MAPIGetDefaultMalloc(), nullptr, storage, callRelease, callerData,
                                flags, message.Out());
        }
        return hr;
    }
    ~StorageMessage() {
        message.Reset();
        if (session != nullptr) {
            CloseIMsgSession(session);
        }
    }
};

std::string Subject(IMessage* message) {
    LPSPropValue value = nullptr;
    if (FAILED(HrGetOneProp(message, PR_SUBJECT, &value))) {
        return "<none>";
    }
    std::string subject = value->Value.lpszA;
    MAPIFreeBuffer(value);
    return subject;
}

std::vector<std::string> AttachmentNames(IMessage* message) {
    std::vector<std::string> names;
    ComPtr<IMAPITable> table;
    if (FAILED(message->GetAttachmentTable(0, table.Out()))) {
        return names;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_LONG_FILENAME}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                              nullptr, 0, &rows))) {
        return names;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        const SPropValue& value = rows->aRow[r].lpProps[0];
        names.push_back(PROP_TYPE(value.ulPropTag) == PT_ERROR ? "<none>" : value.Value.lpszA);
    }
    FreeProws(rows);
    return names;
}

std::string AttachmentContent(IMessage* message, ULONG number) {
    ComPtr<IAttach> attachment;
    LPSPropValue content = nullptr;
    if (FAILED(message->OpenAttach(number, nullptr, 0, attachment.Out())) ||
        FAILED(HrGetOneProp(attachment.Get(), PR_ATTACH_DATA_BIN, &content))) {
        return "<unreadable>";
    }
    std::string bytes(reinterpret_cast<const char*>(content->Value.bin.lpb), content->Value.bin.cb);
    MAPIFreeBuffer(content);
    return bytes;
}

TEST_F(MsgFileTest, AMessageReadThroughStgOpenStorageAndOpenIMsgOnIStg) {
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\read.msg"), S_OK);
    const std::string before = temp.ReadFile("read.msg");
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(u"C:\\read.msg", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr,
                             0, storage.Out()),
              S_OK);
    StorageMessage opened;
    ASSERT_EQ(opened.Open(storage.Get()), S_OK);
    EXPECT_EQ(Subject(opened.message.Get()), "Rapport trimestriel – Köln 東京");
    EXPECT_EQ(AttachmentNames(opened.message.Get()),
              (std::vector<std::string>{"Bericht äöü.pdf", "big.bin", "<none>", "<none>"}));
    EXPECT_EQ(AttachmentContent(opened.message.Get(), 1), BigContent(300 * 1024));

    // A storage opened for reading takes no change: the failure is reported, the file stays.
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT;
    subject.Value.lpszA = const_cast<LPSTR>("Changed");
    ASSERT_EQ(opened.message->SetProps(1, &subject, nullptr), S_OK);
    EXPECT_TRUE(FAILED(opened.message->SaveChanges(KEEP_OPEN_READWRITE)));
    EXPECT_EQ(temp.ReadFile("read.msg"), before);
}

TEST_F(MsgFileTest, AMessageInAStorageOpensWithItAndSavesBackIntoIt) {
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(u"C:\\kept.msg", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                               0, storage.Out()),
              S_OK);
    {
        StorageMessage first;
        ASSERT_EQ(first.Open(storage.Get()), S_OK);
        EXPECT_EQ(Subject(first.message.Get()), "<none>") << "an empty storage gives a new message";
        ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage,
                                 first.message.Get(), 0, nullptr),
                  S_OK);
        ASSERT_EQ(first.message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    }
    {
        StorageMessage second;
        ASSERT_EQ(second.Open(storage.Get()), S_OK);
        EXPECT_EQ(Subject(second.message.Get()), "Rapport trimestriel – Köln 東京");
        SPropValue subject{};
        subject.ulPropTag = PR_SUBJECT;
        subject.Value.lpszA = const_cast<LPSTR>("Changed in place");
        ASSERT_EQ(second.message->SetProps(1, &subject, nullptr), S_OK);
        ASSERT_EQ(second.message->DeleteAttach(0, 0, nullptr, 0), S_OK);
        ASSERT_EQ(second.message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        // The big content, read from the elements it replaced, is in the storage now, and
        // the attachment keeps the number it had.
        EXPECT_EQ(AttachmentContent(second.message.Get(), 1), BigContent(300 * 1024));
    }
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    storage.Reset();
    MessageData read;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("kept.msg"), read), S_OK);
    EXPECT_EQ(read.Text(PR_SUBJECT), "Changed in place");
    ASSERT_EQ(read.attachments.size(), 3u);
    EXPECT_EQ(read.attachments.begin()->second.Content(), BigContent(300 * 1024));
    ASSERT_TRUE(std::next(read.attachments.begin(), 2)->second.embedded);
    EXPECT_EQ(read.namedPropertyStreams.size(), 3u);
}

HRESULT SetSubject(IMessage* message, const char* text) {
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT;
    subject.Value.lpszA = const_cast<LPSTR>(text);
    return message->SetProps(1, &subject, nullptr);
}

TEST_F(MsgFileTest, SavingAMessageOnAStorageCommitsTheStorageUnlessTheCallerDoesItself) {
    struct Case {
        const char* name;
        ULONG flags;
        // The operation whose first call fails, if any.
        std::optional<embedded::OperationName> failing;
        HRESULT saved;
        bool inFileAfterSave;
    };
    const Case cases[] = {
        {"committed by the save", 0, std::nullopt, S_OK, true},
        {"left to the caller", IMSG_NO_ISTG_COMMIT, std::nullopt, S_OK, false},
        {"the commit refused", 0, embedded::OperationName("Commit"), STG_E_MEDIUMFULL, false},
        {"the file not written", 0, embedded::OperationName("CompoundFileWrite"), STG_E_MEDIUMFULL,
         false},
        {"the file not put in place", 0, embedded::OperationName("CompoundFileRename"),
         STG_E_MEDIUMFULL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(NativePath("saved.msg").c_str());
        // A storage that keeps nothing until it is committed.
        ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(u"C:\\saved.msg", STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE,
                                   0, storage.Out()),
                  S_OK);
        StorageMessage opened;
        ASSERT_EQ(opened.Open(storage.Get(), c.flags), S_OK);
        ASSERT_EQ(SetSubject(opened.message.Get(), "Saved alone"), S_OK);
        if (c.failing) {
            embedded::FailNthCall(*c.failing, 1, STG_E_MEDIUMFULL);
        }
        embedded::ClearCallLog();

        EXPECT_EQ(opened.message->SaveChanges(KEEP_OPEN_READWRITE), c.saved);

        embedded::ClearFaults();
        const std::vector<embedded::CallRecord> commits = embedded::CallsOf("Commit");
        if (c.flags & IMSG_NO_ISTG_COMMIT) {
            EXPECT_TRUE(commits.empty());
        } else {
            ASSERT_EQ(commits.size(), 1u);
            EXPECT_EQ(commits[0].flags, static_cast<std::uint64_t>(STGC_DEFAULT));
        }
        MessageData read;
        EXPECT_EQ(embedded::ReadMsgFile(NativePath("saved.msg"), read) == S_OK, c.inFileAfterSave);
        if (c.inFileAfterSave) {
            EXPECT_EQ(read.Text(PR_SUBJECT), "Saved alone");
        }
        EXPECT_EQ(RunCommand("ls -A '" + temp.path() + "'"), c.inFileAfterSave ? "saved.msg\n" : "")
            << "nothing of a failed attempt is left beside it";

        // Whatever the save left undone, nothing was lost: the caller's own commit, or the
        // next save, puts the message in the file.
        if (SUCCEEDED(c.saved)) {
            ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        } else {
            ASSERT_EQ(opened.message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        }
        ASSERT_EQ(embedded::ReadMsgFile(NativePath("saved.msg"), read), S_OK);
        EXPECT_EQ(read.Text(PR_SUBJECT), "Saved alone");
    }
}

TEST_F(MsgFileTest, EachSaveOfAMessageOnAStorageIsInTheFileAtOnce) {
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(u"C:\\edited.msg", STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                               storage.Out()),
              S_OK);
    StorageMessage opened;
    ASSERT_EQ(opened.Open(storage.Get()), S_OK);
    ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, opened.message.Get(),
                             0, nullptr),
              S_OK);
    ASSERT_EQ(opened.message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    MessageData read;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("edited.msg"), read), S_OK);
    EXPECT_EQ(read.Text(PR_SUBJECT), "Rapport trimestriel – Köln 東京");
    EXPECT_EQ(read.attachments.size(), 4u);

    ASSERT_EQ(SetSubject(opened.message.Get(), "Second save"), S_OK);
    ASSERT_EQ(opened.message->DeleteAttach(0, 0, nullptr, 0), S_OK);
    ASSERT_EQ(opened.message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("edited.msg"), read), S_OK);
    EXPECT_EQ(read.Text(PR_SUBJECT), "Second save");
    EXPECT_EQ(read.attachments.size(), 3u);
    EXPECT_EQ(read.attachments.begin()->second.Content(), BigContent(300 * 1024));

    // The caller's commit after the save finds nothing new to write.
    embedded::ClearCallLog();
    const std::string saved = temp.ReadFile("edited.msg");
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    EXPECT_TRUE(embedded::CallsOf("CompoundFileWrite").empty());
    EXPECT_EQ(temp.ReadFile("edited.msg"), saved);
}

// What the release callback was told, by the caller's data it was given.
struct ReleaseHeard {
    int calls = 0;
    LPMESSAGE message = nullptr;
    // The references the storage had while the caller was being told: the caller's own alone
    // when the message holds nothing of it any more.
    ULONG storageReferences = 0;
    IStorage* storage = nullptr;
};
std::map<ULONG, ReleaseHeard>& HeardReleases() {
    static std::map<ULONG, ReleaseHeard> heard;
    return heard;
}

void STDAPICALLTYPE HearRelease(ULONG callerData, LPMESSAGE message) {
    ReleaseHeard& heard = HeardReleases()[callerData];
    ++heard.calls;
    heard.message = message;
    if (heard.storage != nullptr) {
        heard.storageReferences = heard.storage->AddRef() - 1;
        heard.storage->Release();
    }
}

TEST_F(MsgFileTest, TheReleaseCallbackHearsOnceWithItsDataAfterTheLastRelease) {
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\held.msg"), S_OK);
    HeardReleases().clear();
    struct Case {
        const char* name;
        bool readBigContent; // a value left in the storage, read through it
        bool kept;           // a second reference, let go first
    };
    const Case cases[] = {
        {"only opened", false, false},
        {"a value read from the storage", true, false},
        {"two references", true, true},
    };
    ULONG callerData = 0x5EED0000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++callerData;
        ComPtr<IStorage> storage;
        ASSERT_EQ(StgOpenStorage(u"C:\\held.msg", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                                 nullptr, 0, storage.Out()),
                  S_OK);
        HeardReleases()[callerData].storage = storage.Get();
        LPMSGSESS session = nullptr;
        ASSERT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), S_OK);
        LPMESSAGE message = nullptr;
        ASSERT_EQ(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                 MAPIGetDefaultMalloc(), nullptr, storage.Get(), HearRelease,
                                 callerData, 0, &message),
                  S_OK);
        if (c.readBigContent) {
            EXPECT_EQ(AttachmentContent(message, 1), BigContent(300 * 1024));
        }
        if (c.kept) {
            message->AddRef();
            message->Release();
            EXPECT_EQ(HeardReleases()[callerData].calls, 0) << "a reference is left";
        }
        EXPECT_EQ(HeardReleases()[callerData].calls, 0);

        message->Release();

        const ReleaseHeard& heard = HeardReleases()[callerData];
        EXPECT_EQ(heard.calls, 1);
        EXPECT_EQ(heard.message, message);
        EXPECT_EQ(heard.storageReferences, 1u) << "the message still holds the storage";
        CloseIMsgSession(session);
        EXPECT_EQ(HeardReleases()[callerData].calls, 1);
    }
    EXPECT_EQ(HeardReleases().size(), std::size(cases)) << "a call with data it was not given";
}

TEST_F(MsgFileTest, TheLayoutsOwnStorageCallsAreNoOperationsOfTheirOwn) {
    // What a caller sees of a read and a rewrite is the file's replacement alone: the storages
    // and conversions inside neither show in the call log nor take injected faults.
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\inner.msg"), S_OK);
    embedded::ResetPlatformTrace();
    const embedded::OperationName inner[] = {"Read",         "Write",        "OpenStream",
                                             "CreateStream", "EnumElements", "CoTaskMemFree"};
    for (const embedded::OperationName operation : inner) {
        embedded::FailEveryCall(operation, STG_E_READFAULT);
    }
    MessageData read;
    ASSERT_EQ(embedded::ReadMsgFile(NativePath("inner.msg"), read), S_OK);
    EXPECT_EQ(std::next(read.attachments.begin())->second.Content(), BigContent(300 * 1024));
    read.SetText(PR_SUBJECT, "Rewritten");
    ASSERT_EQ(embedded::SaveMsgFile(read, NativePath("inner.msg")), S_OK);
    std::vector<std::string> calls;
    for (const auto& call : embedded::CallLog()) {
        calls.push_back(call.operation);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"CompoundFileWrite", "ReplaceFileSync",
                                               "CompoundFileRename", "ReplaceFolderSync"}));
    // Every fault armed on an inner call stayed unreached: that is what this test shows.
    embedded::ClearFaults();
    EXPECT_EQ(embedded::TakeUnreachedFaults(),
              (std::vector<std::string>{"every Read call", "every Write call",
                                        "every OpenStream call", "every CreateStream call",
                                        "every EnumElements call", "every CoTaskMemFree call"}));
}

// Kept at barriers, a rewrite waits whole under its temporary name: the old file stays at the
// name until a barrier has made the new one durable, and the message saved reads its values from
// wherever its file is, before the rename and after it.
TEST_F(MsgFileTest, AtBarriersARewriteTakesItsNameOnlyAfterABarrier) {
    struct Durable {
        Durable() { embedded::SetDurability(embedded::Durability::kAtBarriers); }
        ~Durable() {
            embedded::FinishDurably();
            embedded::TakeLateFailures();
            embedded::SetDurability(embedded::Durability::kAtOnce);
        }
    } durable;
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\waits.msg"), S_OK);
    ASSERT_EQ(embedded::FinishDurably(), S_OK);
    const std::string path = NativePath("waits.msg");
    const std::string before = temp.ReadFile("waits.msg");
    MessageData read;
    auto identity = std::make_shared<embedded::FileIdentity>();
    ASSERT_EQ(embedded::ReadMsgFile(path, read, identity.get()), S_OK);
    read.SetText(PR_SUBJECT, "Rewritten");
    embedded::ResetPlatformTrace();

    ASSERT_EQ(embedded::SaveMsgFile(read, path, identity), S_OK);
    EXPECT_TRUE(embedded::PlacementWaiting(path));
    EXPECT_EQ(temp.ReadFile("waits.msg"), before) << "the name changed before a barrier";
    EXPECT_EQ(std::next(read.attachments.begin())->second.Content(), BigContent(300 * 1024))
        << "a value left in the waiting file";

    ASSERT_EQ(embedded::CommitPlacements(), S_OK);
    EXPECT_FALSE(embedded::PlacementWaiting(path));
    std::vector<std::string> calls;
    for (const auto& call : embedded::CallLog()) {
        calls.push_back(call.operation);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"CompoundFileWrite", "FileSystemBarrier",
                                               "CompoundFileRename"}));
    EXPECT_EQ(std::next(read.attachments.begin())->second.Content(), BigContent(300 * 1024))
        << "a value left in the file after it took its name";
    EXPECT_EQ(*identity, *embedded::IdentityOfFile(path)) << "the writer's identity follows";
    MessageData again;
    ASSERT_EQ(embedded::ReadMsgFile(path, again), S_OK);
    EXPECT_EQ(again.Text(PR_SUBJECT), "Rewritten");
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
        EXPECT_NE(entry.path().filename().string().rfind(".waits.msg", 0), 0u)
            << "a temporary is left: " << entry.path();
    }

    // A reading of a file whose rewrite waits reads the rewrite: it is committed first.
    read.SetText(PR_SUBJECT, "Once more");
    ASSERT_EQ(embedded::SaveMsgFile(read, path, identity), S_OK);
    MessageData latest;
    ASSERT_EQ(embedded::ReadMsgFile(path, latest), S_OK);
    EXPECT_EQ(latest.Text(PR_SUBJECT), "Once more");

    // A file that another program put at the name while the rewrite waited stays.
    read.SetText(PR_SUBJECT, "Too late");
    ASSERT_EQ(embedded::SaveMsgFile(read, path, identity), S_OK);
    temp.WriteFile("other.msg", "another program's file");
    ASSERT_EQ(::rename(NativePath("other.msg").c_str(), path.c_str()), 0);
    EXPECT_EQ(embedded::CommitPlacements(), MAPI_E_OBJECT_CHANGED);
    EXPECT_EQ(temp.ReadFile("waits.msg"), "another program's file");
    const std::vector<embedded::LateFailure> late = embedded::TakeLateFailures();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].nativePath, path);
}

TEST_F(MsgFileTest, AFailedCommitLeavesTheOldFileByteForByte) {
    struct Case {
        const char* name;
        embedded::OperationName operation;
    };
    const Case cases[] = {
        {"the write fails", "CompoundFileWrite"},
        {"the rename fails", "CompoundFileRename"},
    };
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp.WriteFile("old.msg", "the old file\n");
        ComPtr<IMessage> source(store.OpenMessage(id));
        embedded::FailNthCall(c.operation, 1, STG_E_MEDIUMFULL);
        EXPECT_EQ(SaveAsMsg(source.Get(), u"C:\\old.msg"), STG_E_MEDIUMFULL);
        EXPECT_EQ(temp.ReadFile("old.msg"), "the old file\n");
        // Nothing of the attempt is left beside it.
        EXPECT_EQ(RunCommand("ls -A '" + temp.path() + "'"), "old.msg\n");
        embedded::ClearFaults();
    }
}

TEST_F(MsgFileTest, MsgconvertReadsSubjectAndAttachments) {
    if (!MachineHas("/usr/bin/msgconvert") || !MachineHas("/usr/bin/python3")) {
        GTEST_SKIP() << "msgconvert or python3 is not installed";
    }
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\mail.msg"), S_OK);
    RunCommand("cd '" + temp.path() + "' && /usr/bin/msgconvert mail.msg 2>&1");
    ASSERT_TRUE(temp.Exists("mail.eml"));
    // Subject, then each part with a file name: name, size, and whether it is a mail.
    const std::string script =
        "import email,email.policy,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
        "print(m['subject'])\n"
        "for p in m.walk():\n"
        "  n=p.get_filename()\n"
        "  if n: print(n, len(p.get_payload(decode=True) or b''))\n";
    temp.WriteFile("read.py", script);
    const std::string out =
        RunCommand("/usr/bin/python3 '" + temp.path() + "/read.py' '" + temp.path() + "/mail.eml'");
    EXPECT_NE(out.find("Rapport trimestriel – Köln 東京\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Bericht äöü.pdf 16\n"), std::string::npos) << out;
    EXPECT_NE(out.find("big.bin 307200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("notes intérieures.txt 10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tief.bin 4\n"), std::string::npos) << out;
}

TEST_F(MsgFileTest, OlefileListsTheStreamsAndTheClass) {
    if (!MachineHas("/usr/bin/python3") ||
        RunCommand("/usr/bin/python3 -c 'import olefile' 2>&1 && echo ok") != "ok\n") {
        GTEST_SKIP() << "python3-olefile is not installed";
    }
    const embedded::EntryId id = store.AddMessage(SourceDraft());
    ComPtr<IMessage> source(store.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\ole.msg"), S_OK);
    const std::string script = "import olefile,sys\n"
                               "f=olefile.OleFileIO(sys.argv[1])\n"
                               "print(f.root.clsid)\n"
                               "for e in f.listdir(): print('/'.join(e))\n";
    temp.WriteFile("list.py", script);
    const std::string out =
        RunCommand("/usr/bin/python3 '" + temp.path() + "/list.py' '" + temp.path() + "/ole.msg'");
    std::istringstream lines(out);
    std::string clsid;
    std::getline(lines, clsid);
    EXPECT_EQ(clsid, "00020D0B-0000-0000-C000-000000000046");
    std::set<std::string> streams;
    for (std::string line; std::getline(lines, line);) {
        streams.insert(line);
    }
    for (const char* expected : {
             "__properties_version1.0",
             "__substg1.0_0037001F",
             "__substg1.0_10090102",
             "__nameid_version1.0/__substg1.0_00020102",
             "__recip_version1.0_#00000001/__properties_version1.0",
             "__recip_version1.0_#00000001/__substg1.0_3001001E",
             "__attach_version1.0_#00000000/__substg1.0_37010102",
             "__attach_version1.0_#00000000/__substg1.0_3707001E",
             "__attach_version1.0_#00000003/__substg1.0_3701000D/__properties_version1.0",
             "__attach_version1.0_#00000003/__substg1.0_3701000D/"
             "__attach_version1.0_#00000001/__substg1.0_3701000D/"
             "__attach_version1.0_#00000000/__substg1.0_37010102",
         }) {
        EXPECT_EQ(streams.count(expected), 1u) << expected;
    }
    EXPECT_EQ(streams.count("__substg1.0_1000001F"), 0u); // no plain-text body
    EXPECT_EQ(streams.count("__substg1.0_1000001E"), 0u);
}

} // namespace

namespace {

// One line per attachment, depth first: where it is, its method, long file name, and for an
// attachment by value its size and SHA-256; for an embedded message its subject.
void DescribeAttachments(const MessageData& message, const std::string& where,
                         std::vector<std::string>& lines) {
    std::size_t index = 0;
    for (const auto& [number, attachment] : message.attachments) {
        const std::string path = where + std::to_string(index++);
        std::string line = path + " method=" + std::to_string(attachment.Method()) +
                           " name=" + attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("");
        if (attachment.Method() == 1 && attachment.Has(PR_ATTACH_DATA_BIN)) {
            const std::string content = attachment.Content();
            line += " size=" + std::to_string(content.size()) +
                    " sha256=" + testing_support::Sha256Hex(content);
        }
        if (attachment.embedded) {
            line += " subject=" + attachment.embedded->Text(PR_SUBJECT).value_or("");
        }
        lines.push_back(line);
        if (attachment.embedded) {
            DescribeAttachments(*attachment.embedded, path + "/", lines);
        }
    }
}

TEST(MsgCorpusTest, EveryFileOpensWithTheAttachmentsOfItsManifest) {
    SKIP_WITHOUT_SHARED_CORPUS_FILE("manifest.json");
    if (!MachineHas("/usr/bin/python3")) {
        GTEST_SKIP() << "no python3 to read the corpus's manifest";
    }
    const std::string corpus = testing_support::SharedCorpusFolder();
    testing_support::TempFolder temp;
    // The manifest as lines in the form DescribeAttachments writes, after a line per file.
    const std::string script =
        "import json,sys\n"
        "def walk(m,where):\n"
        "  for i,a in enumerate(m['attachments']):\n"
        "    p=where+str(i)\n"
        "    l=p+' method='+str(a['attach_method'])+' name='+(a['long_filename'] or '')\n"
        "    if a['attach_method']==1 and a.get('data_size') is not None:\n"
        "      l+=' size='+str(a['data_size'])+' sha256='+a['data_sha256']\n"
        "    e=a.get('embedded_message')\n"
        "    if e: l+=' subject='+(e['subject'] or '')\n"
        "    print(l)\n"
        "    if e: walk(e,p+'/')\n"
        "for f in json.load(open(sys.argv[1]))['files']:\n"
        "  print('file '+f['file']+' subject='+(f['subject'] or ''))\n"
        "  walk(f,'')\n";
    temp.WriteFile("manifest.py", script);
    std::istringstream manifest(RunCommand("/usr/bin/python3 '" + temp.path() + "/manifest.py' '" +
                                           corpus + "/manifest.json'"));
    std::map<std::string, std::vector<std::string>> expected;
    std::string current;
    for (std::string line; std::getline(manifest, line);) {
        if (line.rfind("file ", 0) == 0) {
            current = line.substr(5, line.find(' ', 5) - 5);
        }
        expected[current].push_back(line);
    }
    ASSERT_GE(expected.size(), 20u);
    for (const auto& [file, lines] : expected) {
        SCOPED_TRACE(file);
        MessageData message;
        ASSERT_EQ(embedded::ReadMsgFile(corpus + "/" + file, message), S_OK);
        std::vector<std::string> actual{"file " + file +
                                        " subject=" + message.Text(PR_SUBJECT).value_or("")};
        DescribeAttachments(message, "", actual);
        EXPECT_EQ(actual, lines);
    }
}

} // namespace

namespace {

std::uint32_t Get32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void Put32At(std::string& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// Where the directory entry with this name starts, in a file of 512-byte sectors.
std::size_t EntryOffset(const std::string& bytes, const std::u16string& name) {
    const std::string wanted(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    const std::size_t directory = (Get32At(bytes, 0x30) + 1) * 512;
    for (std::size_t at = directory; at + 128 <= bytes.size(); at += 128) {
        if (bytes.compare(at, wanted.size(), wanted) == 0) {
            return at;
        }
    }
    return std::string::npos;
}

// The FAT entry of `sector`, in a file whose FAT fits its first FAT sector.
std::size_t FatEntry(const std::string& bytes, std::uint32_t sector) {
    return (Get32At(bytes, 0x4C) + 1) * 512 + 4 * sector;
}

// Inputs the fuzz target found trouble with: each reads or is refused, nothing more.
TEST_F(MsgFileTest, InputsTheFuzzerFoundAreReadOrRefused) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FILVEX_TEST_DATA)) {
        SCOPED_TRACE(entry.path().filename().string());
        MessageData message;
        (void)embedded::ReadMsgFile(entry.path().string(), message);
        ComPtr<IMessage> opened;
        (void)embedded::OpenMsgFile(entry.path().string(), false, opened.Out());
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

TEST_F(MsgFileTest, DamagedFilesAreRefusedWithAFailureCode) {
    embedded::MessageStore small;
    const embedded::EntryId id = small.AddMessage(embedded::MessageDraft()
                                                      .Subject("Small")
                                                      .Recipient("Bob", "bob@example.com")
                                                      .File("a.txt", "some text"));
    ComPtr<IMessage> source(small.OpenMessage(id));
    ASSERT_EQ(SaveAsMsg(source.Get(), u"C:\\good.msg"), S_OK);
    const std::string good = temp.ReadFile("good.msg");
    ASSERT_EQ(Get32At(good, 0x1C) >> 16, 9u); // 512-byte sectors, which the offsets below assume
    const std::size_t properties = EntryOffset(good, u"__properties_version1.0");
    ASSERT_NE(properties, std::string::npos);
    const std::uint32_t directory = Get32At(good, 0x30);
    const std::uint32_t miniStream = Get32At(good, (directory + 1) * 512 + 116);

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        // libgsf drops a directory entry seen twice; the message may then still read.
        bool mayStillRead = false;
    };
    const Case cases[] = {
        {"empty", [](std::string& b) { b.clear(); }},
        {"truncated in the header", [](std::string& b) { b.resize(300); }},
        {"truncated to half", [](std::string& b) { b.resize(b.size() / 2); }},
        {"wrong signature", [](std::string& b) { b[0] = 'X'; }},
        {"directory chain loops",
         [&](std::string& b) { Put32At(b, FatEntry(b, directory), directory); }},
        {"directory chain points outside",
         [&](std::string& b) { Put32At(b, FatEntry(b, directory), 0x00FFFF00); }},
        {"mini stream chain loops",
         [&](std::string& b) { Put32At(b, FatEntry(b, miniStream), miniStream); }},
        {"stream larger than the file",
         [&](std::string& b) { Put32At(b, properties + 120, 0x7FFFFFF0); }},
        {"property stream shorter than its header",
         [&](std::string& b) { Put32At(b, properties + 120, 20); }},
        {"name without terminator",
         [&](std::string& b) {
             for (std::size_t i = 0; i < 64; i += 2) {
                 b[properties + i] = 'A';
                 b[properties + i + 1] = 0;
             }
             b[properties + 64] = 64;
         }},
        {"directory entry is its own sibling",
         [&](std::string& b) {
             const auto index =
                 static_cast<std::uint32_t>((properties - (directory + 1) * 512) / 128);
             Put32At(b, properties + 68, index);
             Put32At(b, properties + 72, index);
         },
         true},
        {"FAT sector count beyond the file", [](std::string& b) { Put32At(b, 0x2C, 0x00FFFFFF); }},
        {"sector size that is neither 512 nor 4096", [](std::string& b) { b[0x1E] = 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = good;
        c.damage(damaged);
        temp.WriteFile("damaged.msg", damaged);
        MessageData message;
        const HRESULT hr = embedded::ReadMsgFile(NativePath("damaged.msg"), message);
        if (c.mayStillRead && SUCCEEDED(hr)) {
            EXPECT_EQ(message.Text(PR_SUBJECT), "Small");
            continue;
        }
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        ComPtr<IMessage> opened;
        EXPECT_TRUE(FAILED(embedded::OpenMsgFile(NativePath("damaged.msg"), false, opened.Out())));
    }
    MessageData missing;
    EXPECT_EQ(embedded::ReadMsgFile(NativePath("none.msg"), missing), MAPI_E_NOT_FOUND);
}

} // namespace
