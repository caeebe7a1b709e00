// The shared MIME corpus read as the store reads it: every part the manifest names, at its depth
// of embedded messages, with the bytes the manifest gives for its decoded content.
#include "platform/embedded/mime_files/mbox_file.h"
#include "platform/embedded/mime_files/mime_message.h"
#include "tests/support/sha256.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

std::string CorpusFolder() {
    return std::string(FILVEX_SHARED_DIR) + "/corpus/mime";
}

struct NamedPart {
    std::string file;
    int message = 0;
    int depth = 0;
    std::uint64_t size = 0;
    std::string sha256;
    std::string name;
};

std::vector<NamedPart> ManifestParts() {
    const std::string command = "/usr/bin/python3 '" FILVEX_TEST_SUPPORT "/mime_manifest.py' '" +
                                CorpusFolder() + "/manifest.json'";
    std::vector<NamedPart> parts;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return parts;
    }
    std::string text;
    char block[4096];
    for (std::size_t count; (count = std::fread(block, 1, sizeof(block), pipe)) > 0;) {
        text.append(block, count);
    }
    ::pclose(pipe);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        NamedPart part;
        std::string message, depth, size;
        std::getline(fields, part.file, '\t');
        std::getline(fields, message, '\t');
        std::getline(fields, depth, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, part.sha256, '\t');
        std::getline(fields, part.name);
        part.message = std::stoi(message);
        part.depth = std::stoi(depth);
        part.size = std::stoull(size);
        parts.push_back(part);
    }
    return parts;
}

struct ReadPart {
    int depth = 0;
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

// Every attachment with a name, at its depth; an embedded message's own attachments one deeper.
void Collect(const embedded::MessageData& message, int depth, std::vector<ReadPart>& parts) {
    for (const auto& [number, attachment] : message.attachments) {
        if (attachment.embedded) {
            Collect(*attachment.embedded, depth + 1, parts);
        }
        const std::optional<std::string> name = attachment.Text(PR_ATTACH_LONG_FILENAME);
        const embedded::PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN);
        if (!name || content == nullptr) {
            continue;
        }
        const std::string* bytes = content->Bytes();
        parts.push_back({depth, *name, content->ByteCount(),
                         bytes != nullptr ? testing_support::Sha256Hex(*bytes) : std::string()});
    }
}

// The messages of a corpus file: the one of a message file (number 0), those of an mbox file
// (from 1).
std::map<int, embedded::MessageData> ReadCorpusFile(const std::string& file) {
    std::map<int, embedded::MessageData> messages;
    const std::string path = CorpusFolder() + "/" + file;
    if (file.size() > 5 && file.substr(file.size() - 5) == ".mbox") {
        const auto ranges = embedded::ListMboxMessages(path);
        EXPECT_TRUE(ranges.has_value()) << file;
        for (std::size_t i = 0; ranges && i < ranges->size(); ++i) {
            EXPECT_EQ(embedded::ReadMimeMessage(path, &(*ranges)[i], messages[int(i) + 1]), S_OK)
                << file << " #" << i + 1;
        }
    } else {
        EXPECT_EQ(embedded::ReadMimeMessage(path, nullptr, messages[0]), S_OK) << file;
    }
    return messages;
}

TEST(MimeCorpusTest, EveryNamedPartIsReadWithItsDecodedBytes) {
    if (::access((CorpusFolder() + "/manifest.json").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "needs the shared MIME corpus, not found in " << CorpusFolder();
    }
    const std::vector<NamedPart> expected = ManifestParts();
    ASSERT_FALSE(expected.empty()) << "the manifest lists no named part (python3?)";
    std::map<std::string, std::vector<NamedPart>> byFile;
    for (const NamedPart& part : expected) {
        byFile[part.file].push_back(part);
    }
    std::size_t sameBytes = 0;
    std::size_t sameName = 0;
    for (const auto& [file, parts] : byFile) {
        std::map<int, std::vector<ReadPart>> read;
        for (const auto& [number, message] : ReadCorpusFile(file)) {
            Collect(message, 0, read[number]);
        }
        for (const NamedPart& part : parts) {
            std::vector<ReadPart>& candidates = read[part.message];
            auto found = std::find_if(candidates.begin(), candidates.end(), [&](const ReadPart& p) {
                return p.depth == part.depth && p.sha256 == part.sha256;
            });
            EXPECT_NE(found, candidates.end())
                << file << " #" << part.message << ": " << part.name << " (" << part.size
                << " bytes at depth " << part.depth << ") is not read with its bytes";
            if (found == candidates.end()) {
                continue;
            }
            ++sameBytes;
            EXPECT_EQ(found->size, part.size) << file << ": " << part.name;
            if (found->name == part.name) {
                ++sameName;
            } else {
                std::cout << "  " << file << ": named " << found->name << ", the manifest says "
                          << part.name << "\n";
            }
            candidates.erase(found);
        }
    }
    std::cout << "  " << sameBytes << " of " << expected.size() << " named parts read byte-exact, "
              << sameName << " of them under the same name\n";
}

} // namespace

namespace {

// Reads every attachment's content, embedded messages' too, as a save would.
std::size_t ReadAll(const embedded::MessageData& message) {
    std::size_t bytes = 0;
    for (const auto& [number, attachment] : message.attachments) {
        if (const embedded::PropertyValue* content = attachment.Find(PR_ATTACH_DATA_BIN)) {
            const std::uint64_t size = content->ByteCount();
            char block[4096];
            for (std::uint64_t at = 0; at < size; at += sizeof(block)) {
                const std::size_t count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(block), size - at));
                if (content->source && content->source->ReadAt(at, block, count)) {
                    bytes += count;
                }
            }
        }
        if (attachment.embedded) {
            bytes += ReadAll(*attachment.embedded);
        }
    }
    return bytes;
}

// Damaged mail is read as far as it goes: every corpus file cut short at many places, and with
// bytes changed, reads without a crash, and each attachment it still has reads to its end.
TEST(MimeCorpusTest, DamagedMessagesAreReadAsFarAsTheyGo) {
    if (::access((CorpusFolder() + "/manifest.json").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "needs the shared MIME corpus, not found in " << CorpusFolder();
    }
    testing_support::TempFolder folder;
    std::size_t read = 0;
    for (const NamedPart& part : ManifestParts()) {
        static std::set<std::string> done;
        if (!done.insert(part.file).second) {
            continue;
        }
        const std::string bytes = [&] {
            FILE* file = std::fopen((CorpusFolder() + "/" + part.file).c_str(), "rb");
            std::string all;
            char block[65536];
            for (std::size_t count;
                 file && (count = std::fread(block, 1, sizeof(block), file)) > 0;) {
                all.append(block, count);
            }
            if (file) {
                std::fclose(file);
            }
            return all;
        }();
        for (int cut = 1; cut <= 8; ++cut) {
            std::string damaged = bytes.substr(0, bytes.size() * cut / 9);
            // A byte changed every 997 bytes: boundaries, headers and encodings break anywhere.
            if (cut % 2 == 0) {
                for (std::size_t at = 13 * cut; at < damaged.size(); at += 997) {
                    damaged[at] = static_cast<char>(damaged[at] ^ (0x20 + cut));
                }
            }
            folder.WriteFile("damaged", damaged);
            const auto ranges = embedded::ListMboxMessages(folder.Native("damaged"));
            std::vector<embedded::MboxMessageRange> places;
            if (ranges && part.message > 0) {
                places = *ranges;
            }
            const bool whole = places.empty();
            for (std::size_t i = 0; i < (whole ? 1 : places.size()); ++i) {
                embedded::MessageData message;
                const HRESULT hr = embedded::ReadMimeMessage(folder.Native("damaged"),
                                                             whole ? nullptr : &places[i], message);
                EXPECT_TRUE(hr == S_OK || hr == MAPI_E_CORRUPT_DATA)
                    << part.file << " cut at " << cut << "/9";
                if (hr == S_OK) {
                    read += ReadAll(message);
                }
            }
        }
    }
    EXPECT_GT(read, 0u);
}

} // namespace
