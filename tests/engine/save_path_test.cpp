/*
 * Tests for BuildSavePath and AddUniqueSuffix, which together decide the path an attachment is
 * saved under. The path is built from the target folder, an optional subfolder, name parts drawn
 * from the gathered message facts, and a counter when the name is taken. Each test gathers the
 * facts with GatherMessageFacts before building any path. The counter is placed before the
 * extension. The run keeps one listing of the folder, told of later changes through
 * folderNames->Added and Removed, so the first free counter is found without a disk lookup per
 * counter.
 */
#include "engine/message_facts.h"
#include "engine/save_path.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/win32_system.h"
#include "tests/engine/engine_fixture.h"

#include <cstring>

namespace {

using embedded::MessageDraft;
using embedded::UtcFileTime;

// The fixture's messages come from one sender with a fixed subject and received time, so the date
// and time parts are fixed too.
class SavePathTest : public engine_testing::EngineTest {
  protected:
    // Ann Lee's message of 5 March 2004, 14:07:09 (the fixture's zone is UTC).
    std::unique_ptr<MessageContext> AnnsMessage(const std::string& addressType = "SMTP") {
        // The address type decides whether the sender's address can be a name part; the "EX" case
        // below shows a non-SMTP address is left out.
        auto context =
            ContextFor(store.AddMessage(MessageDraft()
                                            .From("Ann Lee", "ann@example.com", addressType)
                                            .Subject("Q1 report")
                                            .Received(UtcFileTime(2004, 3, 5, 14, 7, 9))));
        GatherMessageFacts(*context);
        return context;
    }
    // Fills the buffer with 'x' first, so a path not properly terminated would show in the result;
    // BuildSavePath must succeed.
    std::string PathFor(MessageContext& context, const char* name) {
        SaveName saved;
        std::memset(saved.path, 'x', sizeof(saved.path));
        EXPECT_TRUE(BuildSavePath(context, name, saved)) << name;
        return saved.path;
    }
    void Switches(bool date, bool time, bool name, bool email, bool subject) {
        options.appendReceivedDate = date;
        options.appendReceivedTime = time;
        options.appendSenderName = name;
        options.appendSenderEmail = email;
        options.appendSubject = subject;
    }
};

// Parts always stand in the same order: date, time, sender name, sender address, subject, then the
// attachment name, joined by " - ".
TEST_F(SavePathTest, NamePartsStandInFixedOrderBeforeTheAttachmentName) {
    struct Case {
        const char* name;
        bool date, time, sender, email, subject;
        const char* taken; // a file already there, relative to C:\Mail
        const char* path;
    } cases[] = {
        {"none", false, false, false, false, false, nullptr, "C:\\Mail\\sales.xls"},
        {"date", true, false, false, false, false, nullptr, "C:\\Mail\\2004-03-05 - sales.xls"},
        {"date, time", true, true, false, false, false, nullptr,
         "C:\\Mail\\2004-03-05 14.07.09 - sales.xls"},
        {"time, sender name, subject", false, true, true, false, true, nullptr,
         "C:\\Mail\\14.07.09 - Ann Lee - Q1 report - sales.xls"},
        {"date, sender name; the first name taken", true, false, true, false, false,
         "2004-03-05 - Ann Lee - sales.xls", "C:\\Mail\\2004-03-05 - Ann Lee - sales - 1.xls"},
        {"sender address of an SMTP sender", false, false, true, true, false, nullptr,
         "C:\\Mail\\Ann Lee - ann@example.com - sales.xls"},
        {"everything", true, true, true, true, true, nullptr,
         "C:\\Mail\\2004-03-05 14.07.09 - Ann Lee - ann@example.com - Q1 report - sales.xls"},
    };
    for (const auto& c : cases) {
        // Each case starts a fresh run, so a file written for one case does not count as taken in
        // the next.
        StartRun();
        if (c.taken != nullptr) {
            temp.WriteFile(std::string("Mail/") + c.taken, "old");
        }
        Switches(c.date, c.time, c.sender, c.email, c.subject);
        auto context = AnnsMessage();
        EXPECT_EQ(PathFor(*context, "sales.xls"), c.path) << c.name;
    }
}

// A non-SMTP sender gives no address part; a message with no date and no sender gives only
// "NOSENDER"; an empty date-time separator with only the date on still yields the date alone.
TEST_F(SavePathTest, PartsWithoutTheirFactAreLeftOut) {
    Switches(true, true, true, true, false);
    auto exchange = AnnsMessage("EX");
    EXPECT_EQ(PathFor(*exchange, "a.txt"), "C:\\Mail\\2004-03-05 14.07.09 - Ann Lee - a.txt");

    auto undated = ContextFor(store.AddMessage(MessageDraft()));
    GatherMessageFacts(*undated);
    EXPECT_EQ(PathFor(*undated, "a.txt"), "C:\\Mail\\NOSENDER - a.txt");

    Switches(true, false, false, false, false);
    options.dateTimeSeparator[0] = '\0';
    auto dated = AnnsMessage();
    EXPECT_EQ(PathFor(*dated, "a.txt"), "C:\\Mail\\2004-03-05 - a.txt");
}

// The sender-name subfolder "NOSENDER" is created before the path is returned; a file blocking the
// domain subfolder makes BuildSavePath fail with one message box.
TEST_F(SavePathTest, SubfolderIsMadeBeforeTheNameAndItsFailureStops) {
    options.subfolderMode = kSenderNameSubfolder;
    auto nameless = ContextFor(store.AddMessage(MessageDraft().Subject("x")));
    GatherMessageFacts(*nameless);
    EXPECT_EQ(PathFor(*nameless, "a.txt"), "C:\\Mail\\NOSENDER\\a.txt");
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/Mail/NOSENDER"));

    options.subfolderMode = kSenderDomainSubfolder;
    temp.WriteFile("Mail/example.com", "in the way");
    auto context = AnnsMessage();
    user->ExpectMessageBox(IDOK);
    SaveName out;
    EXPECT_FALSE(BuildSavePath(*context, "a.txt", out));
    EXPECT_EQ(user->MessageBoxes().size(), 1u);
}

// An existing report.zip makes report.doc take counter 1 without overwriting; with overwriting,
// report.doc is returned as it is though it exists.
TEST_F(SavePathTest, AnArchiveOfTheZipFormTakesTheNameUnlessOverwriting) {
    temp.WriteFile("Mail/report.zip", "PK");
    auto context = AnnsMessage();
    EXPECT_EQ(PathFor(*context, "report.doc"), "C:\\Mail\\report - 1.doc");
    temp.WriteFile("Mail/report.doc", "old");
    options.overwriteExisting = 1;
    EXPECT_EQ(PathFor(*context, "report.doc"), "C:\\Mail\\report.doc");
}

// The dot in "My.Files" is no extension: the counter goes after "README".
TEST_F(SavePathTest, CounterGoesIntoTheFileNameNotIntoADottedFolder) {
    BoundedCopy(options.targetFolder, sizeof(options.targetFolder), "C:\\My.Files\\");
    temp.WriteFile("My.Files/README", "old");
    auto context = AnnsMessage();
    EXPECT_EQ(PathFor(*context, "README"), "C:\\My.Files\\README - 1");
}

// The k-th file of one name is not k lookups: the run remembers where the first free counter
// was, and the rule stays the first free counter: names the run takes move it on, a name that
// went is the first free one again, and a file of another name changes nothing.
TEST_F(SavePathTest, TheFirstFreeCounterFollowsWhatTheRunTakesAndRemoves) {
    StartRun();
    for (const char* taken : {"a.txt", "a - 1.txt", "a - 2.txt"}) {
        temp.WriteFile(std::string("Mail/") + taken, "old");
    }
    auto context = AnnsMessage();
    // Writes the returned file and tells the run's listing about it, as a real save would.
    const auto take = [&](const char* name) {
        const std::string path = PathFor(*context, name);
        // Maps "C:\Mail\name" to the same name under the temporary Mail folder.
        const std::string native = temp.path() + "/Mail/" + path.substr(std::strlen("C:\\Mail\\"));
        temp.WriteFile(native.substr(temp.path().size() + 1), "new");
        options.folderNames->Added(path.c_str());
        return path;
    };
    EXPECT_EQ(take("a.txt"), "C:\\Mail\\a - 3.txt");
    EXPECT_EQ(take("a.txt"), "C:\\Mail\\a - 4.txt");
    EXPECT_EQ(take("b.txt"), "C:\\Mail\\b.txt");
    EXPECT_EQ(take("a.txt"), "C:\\Mail\\a - 5.txt");
    std::filesystem::remove(temp.path() + "/Mail/a - 1.txt");
    options.folderNames->Removed("C:\\Mail\\a - 1.txt");
    EXPECT_EQ(take("a.txt"), "C:\\Mail\\a - 1.txt");
    EXPECT_EQ(take("a.txt"), "C:\\Mail\\a - 6.txt");
    // Replacing allowed, a taken name may be usable: each counter is asked again.
    options.overwriteExisting = true;
    EXPECT_EQ(PathFor(*context, "a.txt"), "C:\\Mail\\a.txt");
}

TEST_F(SavePathTest, AfterFifteenThousandTakenNamesThereIsNoName) {
    // The target folder does not exist, so every counter is refused.
    BoundedCopy(options.targetFolder, sizeof(options.targetFolder), "C:\\Missing\\");
    auto context = AnnsMessage();
    // Logging is switched on here so the lookups can be counted.
    embedded::SetCallLogEnabled(true);
    embedded::ClearCallLog();
    SaveName out;
    EXPECT_FALSE(BuildSavePath(*context, "a.txt", out));
    // Counters 0 to 14,999, each refused at its first look (the folder is missing).
    EXPECT_EQ(embedded::CallsOf("GetFileAttributesA").size(), 15000u);
    EXPECT_TRUE(user->MessageBoxes().empty());
}

// The subject is used at 79 characters: 8 ("C:\Mail\") + 7 + 3 + 79 + 3 + 164 would be 264
// characters, over 255, so the subject part is dropped and the sender part kept.
TEST_F(SavePathTest, LongTextsKeepThePathWithinItsBound) {
    const std::string longSubject(200, 's');
    auto context = ContextFor(
        store.AddMessage(MessageDraft().From("Ann Lee", "ann@example.com").Subject(longSubject)));
    GatherMessageFacts(*context);
    Switches(false, false, true, false, true);
    // The 79-character subject leaves too little room next to a long name: it is left out.
    const std::string longName = std::string(160, 'n') + ".pdf";
    EXPECT_EQ(PathFor(*context, longName.c_str()), "C:\\Mail\\Ann Lee - " + longName);

    // A name fills the path up to 255 characters, extension included.
    Switches(false, false, false, false, false);
    // 8 + 243 + 4 = 255 characters, which is exactly the bound and is accepted.
    const std::string filling = std::string(243, 'n') + ".pdf";
    EXPECT_EQ(PathFor(*context, filling.c_str()), "C:\\Mail\\" + filling);
}

// A cut name loses its extension ("report.doc" saved as "r"), and every counter after it is cut
// the same way: a name that does not fit stops the message instead.
TEST_F(SavePathTest, ANameThatDoesNotFitWholeIsRefused) {
    // 100 copies of a three-byte sequence, 300 bytes in all, beyond the bound.
    std::string wide;
    for (int i = 0; i < 100; ++i) {
        wide += "\xE2\x82\xAC";
    }
    struct Case {
        const char* name;
        const char* folder;
        std::string attachment;
        const char* taken;
    };
    // "C:\" + 246 characters + "\" is 250, so "report.doc" would reach 260.
    const std::string deep = std::string(246, 'd');
    const Case cases[] = {
        {"name longer than the path can hold", "C:\\Mail\\", std::string(300, 'n') + ".pdf",
         nullptr},
        {"wide characters beyond the bound", "C:\\Mail\\", wide, nullptr},
        {"folder near the bound", nullptr, "report.doc", nullptr},
        {"the counter would cut the extension", "C:\\Mail\\", std::string(243, 'n') + ".pdf",
         "yes"},
    };
    std::filesystem::create_directories(temp.path() + "/" + deep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.folder != nullptr ? c.folder : "C:\\" + deep + "\\";
        BoundedCopy(options.targetFolder, sizeof(options.targetFolder), folder.c_str());
        auto context = ContextFor(store.AddMessage(MessageDraft().Subject("s")));
        GatherMessageFacts(*context);
        // The full-length name is taken, so its counter " - 1" would push the path to 259 and cut
        // the extension.
        if (c.taken != nullptr) {
            temp.WriteFile("Mail/" + c.attachment, "there");
        }
        SaveName out;
        embedded::ClearCallLog();
        EXPECT_FALSE(BuildSavePath(*context, c.attachment.c_str(), out));
        // Refused at once, not after trying every counter.
        EXPECT_LE(embedded::CallsOf("GetFileAttributesA").size(), 2u);
    }
}

// Blanks stay without a command line or on other systems; once the system reports NT 4.0 and a
// command is set, both folder and name blanks become underscores and the changed folder is
// created.
TEST_F(SavePathTest, BlanksBecomeUnderscoresOnlyOnNt4WithACommand) {
    BoundedCopy(options.targetFolder, sizeof(options.targetFolder), "C:\\My Mail\\");
    std::filesystem::create_directories(temp.path() + "/My Mail");
    auto context = AnnsMessage();
    BoundedCopy(options.commandLine, sizeof(options.commandLine), "viewer.exe");
    EXPECT_EQ(PathFor(*context, "a b.txt"), "C:\\My Mail\\a b.txt");

    // The reported version stays in effect for the rest of the test, so only the cleared command
    // brings blanks back.
    embedded::ReportSystemVersion(4, 0, 1381, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(PathFor(*context, "a b.txt"), "C:\\My_Mail\\a_b.txt");
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() + "/My_Mail"));

    options.commandLine[0] = '\0';
    EXPECT_EQ(PathFor(*context, "a b.txt"), "C:\\My Mail\\a b.txt");
}

// The counter and its separator go before the last dot of the file name, and after the whole name
// when it has no extension.
TEST(AddUniqueSuffixTest, CounterStandsBeforeTheExtension) {
    struct Case {
        const char* path;
        int counter;
        const char* separator;
        const char* result;
    } cases[] = {
        {"C:\\Mail\\a.txt", 1, " - ", "C:\\Mail\\a - 1.txt"},
        {"C:\\Mail\\a.b.txt", 12, "_", "C:\\Mail\\a.b_12.txt"},
        {"C:\\Mail\\README", 3, " - ", "C:\\Mail\\README - 3"},
        {"C:\\My.Files\\README", 3, " - ", "C:\\My.Files\\README - 3"},
    };
    for (const auto& c : cases) {
        char path[260];
        BoundedCopy(path, sizeof(path), c.path);
        // 256 is the bound passed in; the 260-character buffer leaves room beyond it.
        AddUniqueSuffix(path, 256, c.counter, c.separator);
        EXPECT_STREQ(path, c.result) << c.path;
    }
}

} // namespace
