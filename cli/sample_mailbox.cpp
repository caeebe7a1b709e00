// Writes the sample mailbox that the README's demonstration saves from: a store folder with an
// Inbox of a few messages from different senders and days, attachments of several kinds (an
// archive, a name with accents, two of the same name), a forwarded message with its own
// attachment, and a subfolder.
//   filvex-sample-mailbox FOLDER
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/msg_files/msg_file.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using embedded::AttachmentDraft;
using embedded::MessageDraft;
using embedded::UtcFileTime;

// Little-endian, as ZIP fields are: the value 0x1234 appends 0x34, then 0x12.
void Put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
// The low half comes first, so the 32-bit field stays little-endian too.
void Put32(std::string& out, unsigned long value) {
    Put16(out, static_cast<unsigned>(value & 0xFFFF));
    Put16(out, static_cast<unsigned>((value >> 16) & 0xFFFF));
}

// An archive of stored (uncompressed) files, which every unzip program reads.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files) {
    // Each file's local header and its data go into `archive`, while the matching directory
    // records collect in `directory`. The directory is appended after the last file, so the end
    // record can give its offset.
    std::string archive;
    std::string directory;
    // DOS time packs the hour shifted left by 11, the minute by 5, and the seconds halved; DOS
    // date packs the years since 1980 shifted left by 9, the month by 5, and the day.
    const unsigned dosTime = (9u << 11) | (30u << 5);                 // 09:30:00
    const unsigned dosDate = ((2024u - 1980u) << 9) | (3u << 5) | 4u; // 2024-03-04
    for (const auto& [name, content] : files) {
        const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                        static_cast<uInt>(content.size()));
        // The offset of this entry's local header, which its directory record must repeat.
        const unsigned long offset = archive.size();
        Put32(archive, 0x04034b50);
        // Version 10, no flags and method 0 (stored): the data follows as it is, so the compressed
        // and plain sizes are both the content's length.
        Put16(archive, 10);
        Put16(archive, 0);
        Put16(archive, 0);
        Put16(archive, dosTime);
        Put16(archive, dosDate);
        Put32(archive, crc);
        Put32(archive, content.size());
        Put32(archive, content.size());
        Put16(archive, static_cast<unsigned>(name.size()));
        Put16(archive, 0);
        archive += name + content;
        // The directory record repeats the time, CRC and sizes, adding the version made by (20)
        // ahead of the version needed (10).
        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 10);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, dosTime);
        Put16(directory, dosDate);
        Put32(directory, crc);
        Put32(directory, content.size());
        Put32(directory, content.size());
        Put16(directory, static_cast<unsigned>(name.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        // The comment length, disk, internal and external attributes are all zero; the local
        // header's offset follows.
        Put16(directory, 0);
        Put32(directory, 0);
        Put32(directory, offset);
        directory += name;
    }
    const unsigned long directoryAt = archive.size();
    archive += directory;
    // End record: both disk numbers 0, the entry count for this disk and in total, the directory's
    // size and offset, and no comment.
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<unsigned>(files.size()));
    Put16(archive, static_cast<unsigned>(files.size()));
    Put32(archive, directory.size());
    Put32(archive, directoryAt);
    Put16(archive, 0);
    return archive;
}

// A minimal PDF outline with the title in a comment line, so that the two report.pdf attachments
// differ in content.
std::string PdfText(const std::string& title) {
    return "%PDF-1.4\n% " + title +
           "\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

// Creates the folders first. Any save failure ends the program with status 1, and no later message
// is written.
void Write(const fs::path& path, const MessageDraft& draft) {
    embedded::MessageData data = draft.Data();
    fs::create_directories(path.parent_path());
    if (FAILED(embedded::SaveMsgFile(data, path.string()))) {
        std::fprintf(stderr, "filvex-sample-mailbox: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

} // namespace

// Takes exactly one argument, the target folder; otherwise it prints the usage and returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: filvex-sample-mailbox FOLDER\n");
        return 2;
    }
    const fs::path top = argv[1];
    const fs::path inbox = top / "Inbox";

    // Uses Attach with explicit creation and modification times, unlike the plain File of the
    // other messages.
    Write(inbox / "01 Quarterly report.msg",
          MessageDraft()
              .Subject("Quarterly report")
              .From("Ann Lee", "ann.lee@example.com")
              .Received(UtcFileTime(2024, 3, 5, 14, 7, 9))
              // The sender's files keep their own times, which the saved files take.
              .Attach(AttachmentDraft::File("report.pdf", PdfText("Q1 report"))
                          .Created(UtcFileTime(2024, 3, 4, 17, 20, 0))
                          .Modified(UtcFileTime(2024, 3, 5, 9, 41, 12)))
              .Attach(AttachmentDraft::File("figures.csv", "quarter,revenue\nQ1,1200\nQ2,1350\n")
                          .Created(UtcFileTime(2024, 3, 1, 8, 0, 0))
                          .Modified(UtcFileTime(2024, 3, 5, 13, 55, 40))));
    // The second archive entry lies in a subfolder, so unzipping it creates hills/view.txt. The
    // UTF-8 name is split after its first character because the following 'b' is a hex digit and
    // would otherwise extend the escape.
    Write(inbox / "02 Photos from the trip.msg",
          MessageDraft()
              .Subject("Photos from the trip")
              .From("Bob Martin", "bob@photos.example.org")
              .Received(UtcFileTime(2024, 3, 6, 9, 15, 0))
              .File("photos.zip", StoredZip({{"beach.txt", "sand, sea and sun\n"},
                                             {"hills/view.txt", "green hills\n"}}))
              .File("\xC3\x9C"
                    "bersicht M\xC3\xA4rz.txt",
                    "Termine im M\xC3\xA4rz\n"));
    // Repeats the name report.pdf from the first message with different content; the embedded
    // message carries its own attachment.
    Write(inbox / "03 Fwd Minutes.msg",
          MessageDraft()
              .Subject("Fwd: Minutes of the meeting")
              .From("Carla Diaz", "carla@example.net")
              .Received(UtcFileTime(2024, 3, 7, 16, 45, 30))
              .File("report.pdf", PdfText("revised report"))
              .Embedded("Minutes of the meeting",
                        MessageDraft()
                            .Subject("Minutes of the meeting")
                            .From("Dan Okafor", "dan@example.net")
                            .Received(UtcFileTime(2024, 3, 7, 11, 0, 0))
                            .File("minutes.txt", "1. Budget\n2. Schedule\n")));
    // Lies in a subfolder of the Inbox.
    Write(inbox / "Projects" / "04 Alpha plan.msg",
          MessageDraft()
              .Subject("Alpha plan")
              .From("Ann Lee", "ann.lee@example.com")
              .Received(UtcFileTime(2024, 3, 8, 8, 30, 0))
              .File("plan.txt", "Milestones for Alpha\n"));
    return 0;
}
