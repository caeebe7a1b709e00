// A power cut at any moment of a detach from a Maildir: whatever the disk holds after it, every
// message is there, each either as it was or with stubs whose saved files (and kept bytes) are
// whole on the disk, so that nothing is lost.
#include "engine/save_message.h"
#include "options/command_options.h"
#include "platform/embedded/files/barriers.h"
#include "platform/embedded/files/power_cut.h"
#include "platform/embedded/mime_files/mime_folder_store.h"
#include "platform/embedded/mime_files/mime_message.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/sha256.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Letter(const std::string& subject, const std::string& lineEnd) {
    const std::string text =
        "From: Ann Lee <ann@example.com>\nSubject: " + subject +
        "\nDate: Tue, 5 Mar 2024 14:07:09 +0000\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
        "body\n--b1\nContent-Type: application/octet-stream; name=\"" +
        subject +
        ".bin\"\nContent-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==\n--b1\n"
        "Content-Type: text/plain; name=\"" +
        subject +
        ".txt\"\nContent-Transfer-Encoding: quoted-printable\n\nsoft=\nbreak=3D\n"
        "--b1--\n";
    std::string out;
    for (char c : text) {
        out += c == '\n' ? lineEnd : std::string(1, c);
    }
    return out;
}

class MimePowerCutTest : public engine_testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        char pattern[] = "/dev/shm/filvex-mime-cut-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        drive = pattern;
        embedded::MapDrive('C', drive);
        originals = {{"1700000000.1.host:2,RS", Letter("First", "\r\n")},
                     {"1700000001.2.host:2,", Letter("Second", "\n")}};
        fs::create_directories(drive + "/Mail");
        for (const char* folder : {"cur", "new", "tmp"}) {
            fs::create_directories(drive + "/store/Box/" + folder);
        }
        for (const auto& [name, bytes] : originals) {
            std::ofstream(drive + "/store/Box/cur/" + name, std::ios::binary) << bytes;
        }
    }
    void TearDown() override {
        embedded::SetDurability(embedded::Durability::kAtOnce);
        embedded::SetPlacementLimits(0, 0);
        fs::remove_all(drive);
        EngineTest::TearDown();
    }

    HRESULT Run() {
        InitOptions(options);
        BoundedCopy(options.targetFolder, sizeof(options.targetFolder), "C:\\Mail\\");
        options.removeAttachments = options.leaveLinks = 1;
        embedded::MimeFolderStore folder(drive + "/store");
        ComPtr<IMAPISession> folderSession(folder.OpenSession());
        HRESULT hr = S_OK;
        for (const auto& found : folder.MessagesAt("Box", false)) {
            ComPtr<IMessage> message;
            ULONG type = 0;
            hr = folderSession->OpenEntry(found.id.Size(), found.id.Get(), nullptr, MAPI_MODIFY,
                                          &type, reinterpret_cast<LPUNKNOWN*>(message.Out()));
            std::uint32_t count = 0;
            if (SUCCEEDED(hr)) {
                hr = SaveMessage(&count, folderSession.Get(), message.Get(), nullptr, &options);
            }
            if (FAILED(hr)) {
                break;
            }
        }
        const HRESULT finished = embedded::FinishDurably();
        embedded::TakeLateFailures();
        return FAILED(hr) ? hr : finished;
    }

    // Every message of the cut's Maildir is whole: as it was, or with each stub's saved file
    // (and kept bytes) whole beside it. Each original message is there at least once. Returns
    // how many stubs were found.
    std::size_t CheckSurvived(const std::string& base) {
        std::map<std::string, int> present;
        std::size_t stubs = 0;
        for (const char* folder : {"cur", "new"}) {
            for (const auto& entry : fs::directory_iterator(base + "/store/Box/" + folder)) {
                const std::string bytes = ReadWhole(entry.path());
                const std::string name = entry.path().filename().string();
                const std::string flags = name.substr(name.find(":2,") + 3);
                bool known = false;
                for (const auto& [original, was] : originals) {
                    if (bytes == was) {
                        ++present[original];
                        known = true;
                    }
                }
                if (known) {
                    continue;
                }
                embedded::MessageData message;
                embedded::MimePartPlaces places;
                EXPECT_EQ(
                    embedded::ReadMimeMessage(entry.path().string(), nullptr, message, &places),
                    S_OK)
                    << name;
                const std::string subject = message.Text(PR_SUBJECT).value_or("");
                for (const auto& [original, was] : originals) {
                    if (was.find("Subject: " + subject) != std::string::npos &&
                        original.substr(original.find(":2,") + 3) == flags) {
                        ++present[original];
                    }
                }
                for (const auto& [number, place] : places) {
                    if (!place.detached) {
                        continue;
                    }
                    ++stubs;
                    const embedded::DetachedPart& part = *place.detached;
                    EXPECT_EQ(part.path.rfind("C:\\Mail\\", 0), 0u) << part.path;
                    const std::string saved = base + "/Mail/" + part.path.substr(8);
                    const std::string digest = testing_support::Sha256Hex(ReadWhole(saved));
                    EXPECT_TRUE(digest == part.sha256 || digest == part.fileSha256)
                        << "a stub whose saved file is not whole: " << saved;
                    if (part.form == embedded::ContentForm::kKept) {
                        EXPECT_EQ(
                            testing_support::Sha256Hex(ReadWhole(embedded::KeptBytesPath(saved))),
                            part.encodedSha256)
                            << "a stub whose kept bytes are not whole: " << saved;
                    }
                }
            }
        }
        for (const auto& [original, was] : originals) {
            EXPECT_GE(present[original], 1) << original << " is lost";
        }
        return stubs;
    }

    std::string drive;
    std::map<std::string, std::string> originals;
};

// After every change the run makes, before and after every barrier and after every rename, what
// the disk would hold is written out in the two ways a disk can lose what was not synced.
TEST_F(MimePowerCutTest, APowerCutAtAnyMomentOfAMaildirDetachLosesNothing) {
    embedded::SetDurability(embedded::Durability::kAtBarriers);
    std::vector<embedded::PowerCutSimulation::Cut> taken;
    {
        embedded::PowerCutSimulation simulation(drive, temp.path() + "/cuts");
        ASSERT_EQ(Run(), S_OK);
        taken = simulation.Cuts();
    }
    ASSERT_GT(taken.size(), 10u);
    for (const embedded::PowerCutSimulation::Cut& cut : taken) {
        SCOPED_TRACE("a cut " + cut.moment);
        CheckSurvived(cut.droppedUnsynced);
        CheckSurvived(cut.namesKept);
    }
    // The run's result: both messages detached, once each, with their flags.
    EXPECT_EQ(CheckSurvived(taken.back().droppedUnsynced), 4u);
    std::size_t messages = 0;
    for (const auto& entry :
         fs::directory_iterator(taken.back().droppedUnsynced + "/store/Box/cur")) {
        (void)entry;
        ++messages;
    }
    EXPECT_EQ(messages, 2u);
}

// The rewrites of a Maildir share barriers: a detach of many messages makes a few, not a pair
// per message, and leaves each message once, under its new name.
TEST_F(MimePowerCutTest, MaildirRewritesShareTheirBarriers) {
    for (int i = 0; i < 20; ++i) {
        const std::string name =
            "17000001" + std::to_string(10 + i) + "." + std::to_string(i) + ".host:2,S";
        originals[name] = Letter("Many" + std::to_string(i), "\n");
        std::ofstream(drive + "/store/Box/cur/" + name, std::ios::binary) << originals[name];
    }
    struct Counter final : embedded::BarrierObserver {
        void BeforeBarrier() override { ++barriers; }
        int barriers = 0;
    } counter;
    embedded::SetDurability(embedded::Durability::kAtBarriers);
    embedded::SetBarrierObserver(&counter);
    const HRESULT hr = Run();
    embedded::SetBarrierObserver(nullptr);
    ASSERT_EQ(hr, S_OK);
    // One group: its barrier, the one that makes the new names durable before the old go, and
    // the run's last; a slow machine may split the group by its half second (a pair per
    // message would be 40).
    EXPECT_LE(counter.barriers, 10);
    EXPECT_EQ(CheckSurvived(drive), 44u);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(drive + "/store/Box/cur"), fs::directory_iterator()),
        22);
}

} // namespace
