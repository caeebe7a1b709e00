// filvex save on MIME mail: .eml files, a Maildir, an mbox file and folders of them, as a user
// runs it; and the shared MIME corpus saved whole.
#include "tests/cli/cli_fixture.h"
#include "tests/support/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;

std::string Message(const std::string& from, const std::string& subject,
                    const std::string& attachment, const std::string& content) {
    return "From: " + from + "\r\nSubject: " + subject +
           "\r\nDate: Tue, 5 Mar 2024 14:07:09 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Type: text/plain\r\n"
           "\r\nbody\r\n--z\r\nContent-Type: application/octet-stream; name=\"" +
           attachment + "\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + content +
           "\r\n--z--\r\n";
}

class FilvexMimeTest : public cli_testing::CliTest {
  protected:
    void WriteMail() {
        temp.WriteFile("store/Maildir/cur/1700000000.1.host:2,S",
                       Message("Ann Lee <ann@example.com>", "Report", "report.pdf", "%PDF-1.4"));
        temp.WriteFile("store/Maildir/.Work/new/1700000001.2.host",
                       Message("Bob Martin <bob@example.org>", "Plan", "plan.txt", "steps"));
        temp.WriteFile(
            "store/Local/Inbox",
            "From ann@example.com Tue Mar  5 14:07:09 2024\n" +
                Message("Ann Lee <ann@example.com>", "Figures", "figures.csv", "q,r=0A1,2") +
                "\nFrom carla@example.net Tue Mar  5 14:07:09 2024\n" +
                Message("Carla Diaz <carla@example.net>", "Menu", "menu.txt", "soup") + "\n");
        temp.WriteFile("store/Saved/letter.eml",
                       Message("=?UTF-8?Q?Dan_=C3=96kafor?= <dan@example.com>", "Letter",
                               "=?UTF-8?Q?=C3=9Cbersicht.txt?=", "Gr=C3=BC=C3=9Fe"));
    }

    std::string Out() const { return "'" + temp.path() + "/out'"; }
};

TEST_F(FilvexMimeTest, SavesTheAttachmentsOfAMaildirAnMboxFileAndEmlFiles) {
    WriteMail();
    const RunResult run = Filvex("save --folder " + Out() +
                                 " --subfolder sender --recursive --yes Maildir "
                                 "Local/Inbox Saved/letter.eml");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("5 of 5 messages, 5 files"), std::string::npos) << run.out;
    EXPECT_EQ(temp.Tree("out"),
              (std::vector<std::string>{"Ann Lee/", "Ann Lee/figures.csv", "Ann Lee/report.pdf",
                                        "Bob Martin/", "Bob Martin/plan.txt", "Carla Diaz/",
                                        "Carla Diaz/menu.txt", "Dan \xC3\x96kafor/",
                                        "Dan \xC3\x96kafor/\xC3\x9C"
                                        "bersicht.txt"}));
    EXPECT_EQ(temp.ReadFile("out/Ann Lee/figures.csv"), "q,r\n1,2");
    EXPECT_EQ(temp.ReadFile("out/Dan \xC3\x96kafor/\xC3\x9C"
                            "bersicht.txt"),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
}

TEST_F(FilvexMimeTest, TheMailFolderComesFromMaildirAndMboxFolderNames) {
    WriteMail();
    temp.WriteFile("store/Local/Inbox.sbd/Old",
                   "From a\n" + Message("Ann <a@x>", "Old", "old.txt", "old"));
    const RunResult run =
        Filvex("save --folder " + Out() + " --subfolder folder --recursive --yes Maildir Local");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(temp.Tree("out"),
              (std::vector<std::string>{"Local/", "Local/Inbox/", "Local/Inbox/Old/",
                                        "Local/Inbox/Old/old.txt", "Local/Inbox/figures.csv",
                                        "Local/Inbox/menu.txt", "Maildir/", "Maildir/Work/",
                                        "Maildir/Work/plan.txt", "Maildir/report.pdf"}));
}

TEST_F(FilvexMimeTest, AnAttachedMessageIsSavedAsTheEmlFileItCameAs) {
    const std::string inner =
        Message("Dan Okafor <dan@example.com>", "Minutes", "minutes.txt", "agreed");
    temp.WriteFile("store/Saved/fwd.eml",
                   "From: Ann Lee <ann@example.com>\r\nSubject: Fwd: Minutes\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=outer\r\n\r\n"
                   "--outer\r\nContent-Type: text/plain\r\n\r\nsee below\r\n--outer\r\n"
                   "Content-Type: message/rfc822\r\n\r\n" +
                       inner + "\r\n--outer--\r\n");
    const RunResult run =
        Filvex("save --folder " + Out() + " --subfolder sender --yes Saved/fwd.eml");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(temp.Tree("out"), (std::vector<std::string>{"Dan Okafor/", "Dan Okafor/Minutes.eml",
                                                          "Dan Okafor/minutes.txt"}));
    EXPECT_EQ(temp.ReadFile("out/Dan Okafor/Minutes.eml"), inner);
    EXPECT_EQ(temp.ReadFile("out/Dan Okafor/minutes.txt"), "agreed");
}

TEST_F(FilvexMimeTest, WithoutRecursiveAMaildirGivesOnlyItsOwnMessages) {
    WriteMail();
    const RunResult run = Filvex("save --folder " + Out() + " --yes Maildir");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 of 1 messages"), std::string::npos) << run.out;
    EXPECT_EQ(temp.Tree("out"), (std::vector<std::string>{"report.pdf"}));
}

TEST_F(FilvexMimeTest, RemovingFromMimeMailIsRefusedWithItsReason) {
    WriteMail();
    const std::string before = temp.ReadFile("store/Local/Inbox");
    for (const char* option : {"--remove", "--remove --links --zip"}) {
        const RunResult run =
            Filvex("save --folder " + Out() + " " + option + " --yes Local/Inbox");
        EXPECT_EQ(run.status, 2) << option;
        EXPECT_NE(run.err.find("removing attachments from MIME mail"), std::string::npos)
            << run.err;
        EXPECT_FALSE(temp.Exists("out")) << option;
        EXPECT_EQ(temp.ReadFile("store/Local/Inbox"), before) << option;
    }
}

TEST_F(FilvexMimeTest, ARunTakesOneKindOfMail) {
    WriteMail();
    WriteMessage("Saved/old.msg", embedded::MessageDraft().Subject("old").File("a.txt", "a"));
    const RunResult mixed = Filvex("save --folder " + Out() + " --yes Saved");
    EXPECT_EQ(mixed.status, 2);
    EXPECT_NE(mixed.err.find("either .msg files or MIME mail"), std::string::npos) << mixed.err;
    temp.WriteFile("store/Saved/notes.txt", "not mail");
    const RunResult text = Filvex("save --folder " + Out() + " --yes Saved/notes.txt");
    EXPECT_EQ(text.status, 2);
    EXPECT_FALSE(temp.Exists("out"));
}

// Python's email package, another reader, finds the same named parts with the same bytes as
// the save writes, names with charsets and continuations included.
TEST_F(FilvexMimeTest, AnotherReaderFindsWhatTheSaveWrote) {
    temp.WriteFile(
        "store/Mail/cur/1.host:2,S",
        "From: a@x\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n"
        "Content-Type: text/plain\r\n\r\nbody\r\n--z\r\n"
        "Content-Type: text/plain\r\nContent-Disposition: attachment;\r\n"
        " filename*0*=UTF-8''%E6%B8%AC%E8%A9%A6;\r\n filename*1*=%20n%C3%A4me.txt\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\r\n break=3D\r\n--z\r\n"
        "Content-Type: image/gif; name=\"=?ISO-8859-1?Q?gr=FC=DF.gif?=\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlhAQABAAAAACw=\r\n--z\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename*=iso-8859-1'en'%E9t%E9.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--z--\r\n");
    temp.WriteFile("store/Box", "From a\nFrom: b@x\nSubject: quoted\nContent-Type: text/plain; "
                                "name=\"letter.txt\"\n\n>From the start\n\n");
    const RunResult run = Filvex("save --folder " + Out() + " --yes Mail Box");
    EXPECT_EQ(run.status, 0) << run.err;

    std::map<std::string, std::string> saved; // name -> SHA-256
    for (const auto& entry : fs::directory_iterator(temp.path() + "/out")) {
        saved[entry.path().filename().string()] =
            testing_support::Sha256Hex(temp.ReadFile("out/" + entry.path().filename().string()));
    }
    const std::string command = "/usr/bin/python3 '" FILVEX_TEST_SUPPORT "/mime_parts.py' '" +
                                temp.path() + "/store/Mail/cur/1.host:2,S' '" + temp.path() +
                                "/store/Box'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char block[4096];
    for (std::size_t count; (count = std::fread(block, 1, sizeof(block), pipe)) > 0;) {
        listing.append(block, count);
    }
    ASSERT_EQ(::pclose(pipe), 0) << "python3 could not read the messages";
    std::map<std::string, std::string> theirs;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        theirs[line.substr(tab + 1)] = line.substr(0, tab);
    }
    // mboxrd's ">From" is un-escaped by the save; Python's mailbox leaves it as it is.
    ASSERT_EQ(theirs.count("letter.txt"), 1u);
    theirs["letter.txt"] = testing_support::Sha256Hex("From the start\n");
    EXPECT_EQ(saved, theirs);
    EXPECT_EQ(saved.size(), 4u);
}

// A big base64 part of an mbox file is decoded from the file into its own file in blocks: the run
// never holds it whole, so the most memory it holds stays well under the part's size above what
// the same run holds for a small one. Built with AddressSanitizer, a run's memory grows with every
// byte that passes through its allocator and shadow, so there the bytes alone are checked.
TEST_F(FilvexMimeTest, ABigPartIsSavedWithoutBeingHeldWhole) {
#ifdef __SANITIZE_ADDRESS__
    constexpr bool kMemoryIsTheRuns = false;
#else
    constexpr bool kMemoryIsTheRuns = true;
#endif
    constexpr std::size_t kSize = 48u << 20;
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto save = [&](const std::string& name, std::size_t size) {
        std::string digest;
        {
            // Three bytes that differ from one 3 KiB block to the next, 76 characters a line;
            // let go before filvex starts, which would otherwise share this process's pages.
            std::string content(size, '\0');
            std::string base64;
            base64.reserve(size / 3 * 4 + size / 57 * 2 + 8);
            for (std::size_t i = 0; i < size; i += 3) {
                content[i] = static_cast<char>(i / 3072);
                const unsigned v = static_cast<unsigned char>(content[i]) << 16;
                base64 += kAlphabet[(v >> 18) & 63];
                base64 += kAlphabet[(v >> 12) & 63];
                base64 += "AA";
                if ((i / 3 + 1) % 19 == 0) {
                    base64 += "\n";
                }
            }
            digest = testing_support::Sha256Hex(content);
            temp.WriteFile("store/Big/" + name,
                           "From a@x Tue Mar  5 14:07:09 2024\nFrom: a@x\nSubject: " + name +
                               "\nContent-Type: multipart/mixed; boundary=z\n\n--z\n"
                               "Content-Type: application/octet-stream; name=\"" +
                               name + ".bin\"\nContent-Transfer-Encoding: base64\n\n" + base64 +
                               "\n--z--\n");
        }
        const RunResult run = Filvex("save --folder " + Out() + " --yes Big/" + name);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(testing_support::Sha256Hex(temp.ReadFile("out/" + name + ".bin")), digest);
        fs::remove(temp.path() + "/out/" + name + ".bin");
        return run.peakKilobytes;
    };
    const long small = save("small", 3072);
    const long big = save("big", kSize);
    RecordProperty("saveKilobytes", static_cast<int>(big));
    if (kMemoryIsTheRuns) {
        EXPECT_LT(big, small + static_cast<long>(kSize / 1024 / 2));
    }
}

// Every part of the corpus that the manifest names is saved with its decoded bytes.
TEST_F(FilvexMimeTest, TheSharedCorpusIsSavedByteExact) {
    const std::string corpus = std::string(FILVEX_SHARED_DIR) + "/corpus/mime";
    if (!fs::exists(corpus + "/manifest.json")) {
        GTEST_SKIP() << "needs the shared MIME corpus, not found in " << corpus;
    }
    fs::create_directories(temp.path() + "/store/Corpus");
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && (name.ends_with(".eml") || name.ends_with(".mbox"))) {
            fs::copy_file(entry.path(), temp.path() + "/store/Corpus/" + name);
        }
    }
    // Summary properties go into a saved file that is a compound file (an .xls here), which
    // changes its bytes; the administrator's key turns them off, so that the bytes compare.
    temp.WriteFile(testing_support::kMachineRegistryFile,
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                   "\"SSP\"=dword:00000000\n");
    const RunResult run =
        Filvex("save --folder " + Out() + " --subfolder folder --recursive --yes Corpus");
    EXPECT_EQ(run.status, 0) << run.err;
    std::cout << "  " << run.out;

    std::multiset<std::string> saved;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path() + "/out")) {
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << file.rdbuf();
            saved.insert(testing_support::Sha256Hex(bytes.str()));
        }
    }
    FILE* pipe = ::popen(("/usr/bin/python3 '" FILVEX_TEST_SUPPORT "/mime_manifest.py' '" + corpus +
                          "/manifest.json'")
                             .c_str(),
                         "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char block[4096];
    for (std::size_t count; (count = std::fread(block, 1, sizeof(block), pipe)) > 0;) {
        listing.append(block, count);
    }
    ::pclose(pipe);
    std::size_t named = 0;
    std::size_t found = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        ASSERT_EQ(fields.size(), 6u) << line;
        ++named;
        auto it = saved.find(fields[4]);
        EXPECT_NE(it, saved.end()) << fields[0] << " #" << fields[1] << ": " << fields[5] << " ("
                                   << fields[3] << " bytes) was not saved with its bytes";
        if (it != saved.end()) {
            ++found;
            saved.erase(it);
        }
    }
    EXPECT_GT(named, 0u);
    std::cout << "  " << found << " of " << named << " named parts saved byte-exact\n";
}

} // namespace
