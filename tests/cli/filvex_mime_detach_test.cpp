// filvex save --remove --links and filvex reattach on MIME mail: a .eml file and a Maildir give
// their attachments up for stubs a mail client opens, and take them back byte for byte; the
// shared MIME corpus whole, read by Python's email package in between.
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;

// Builds a multipart/mixed message with a body part, a base64 PDF part and a quoted-printable text
// part, plus a preamble and an epilogue, so the tests can check that text outside the parts
// survives. The subject varies so messages differ and, with --subfolder subject, land in different
// folders.
std::string Message(const std::string& subject, const std::string& lineEnd) {
    std::string text = "From: Ann Lee <ann@example.com>\nSubject: " + subject +
                       "\nDate: Tue, 5 Mar 2024 14:07:09 +0000\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\n"
                       "Content-Type: text/plain\n\nbody\n--b1\n"
                       "Content-Type: application/pdf; name=\"report.pdf\"\n"
                       "Content-Transfer-Encoding: base64\n"
                       "Content-Disposition: attachment; filename=\"report.pdf\"\n\n"
                       "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSPj4Kc3RyZWFtCg==\n"
                       "\n--b1\nContent-Type: text/plain; name=\"notes.txt\"\n"
                       "Content-Transfer-Encoding: quoted-printable\n\n"
                       "caf=C3=A9 soft=\nbreak\n--b1--\nepilogue\n";
    // Only the exact "\r\n" switches forms: each LF of the text becomes CR LF, so the CRLF form
    // has no bare LF. Any other value returns the LF text unchanged.
    if (lineEnd == "\r\n") {
        std::string crlf;
        for (char c : text) {
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return crlf;
    }
    return text;
}

// A message with its parts signed: nothing of it leaves.
std::string SignedMessage() {
    // The attachment sits inside multipart/mixed inside multipart/signed, so removing it would
    // alter the signed content; the test expects the file unchanged.
    return "From: Ann <ann@example.com>\r\nSubject: signed\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
           "micalg=sha-256; boundary=\"s\"\r\n\r\n--s\r\n"
           "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
           "Content-Type: text/plain\r\n\r\nsigned body\r\n--m\r\n"
           "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nabc\r\n--m--\r\n\r\n--s\r\n"
           "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--s--\r\n";
}

// Python's email package, an independent reader, on each file (with `mbox`, Python's mailbox
// package on each mbox file, with a "count" row for it): its stub lines, by file.
std::map<std::string, std::vector<std::vector<std::string>>>
StubsListed(const std::vector<std::string>& files, bool mbox = false) {
    // Adjacent string literals join at compile time, so FILVEX_TEST_SUPPORT must expand to a
    // string literal. Each path is wrapped in single quotes for the shell.
    std::string command = "/usr/bin/python3 '" FILVEX_TEST_SUPPORT "/mime_stubs.py'";
    if (mbox) {
        command += " --mbox";
    }
    for (const std::string& file : files) {
        command += " '" + file + "'";
    }
    std::map<std::string, std::vector<std::vector<std::string>>> stubs;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the process cannot be started, the caller gets an empty map, which reads as no stubs for
    // any file.
    if (pipe == nullptr) {
        return stubs;
    }
    std::string listing;
    char block[4096];
    // Reads the child's whole standard output before closing the pipe, in 4096-byte blocks, until
    // fread returns 0.
    for (std::size_t count; (count = std::fread(block, 1, sizeof(block), pipe)) > 0;) {
        listing.append(block, count);
    }
    ::pclose(pipe);
    // Each output line is one tab-separated row. An "error" row is keyed by its second field, the
    // file it names; any other row is keyed by its first field, a file path or "count". Empty
    // lines are skipped.
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() >= 2 && fields[0] == "error") {
            stubs[fields[1]].push_back(fields);
        } else if (!fields.empty()) {
            stubs[fields[0]].push_back(fields);
        }
    }
    return stubs;
}

// Counts non-overlapping matches: the search resumes past the whole match, so Count("aaaa", "aa")
// is 2, not 3.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

class FilvexMimeDetachTest : public cli_testing::CliTest {
  protected:
    // The out folder path, single-quoted so it can be pasted into a Filvex command line.
    std::string Out() const { return "'" + temp.path() + "/out'"; }

    // Names only, sorted, so comparisons with expected lists do not depend on directory order.
    // Dot-prefixed sidecar files are included. A missing folder gives an empty list rather than an
    // error.
    std::vector<std::string> Files(const std::string& relative) const {
        std::vector<std::string> names;
        const fs::path folder = temp.path() + "/" + relative;
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The same save and reattach round trip runs once with LF and once with CR LF line ends, so each
// form must be kept as it was.
TEST_F(FilvexMimeDetachTest, AnEmlFileGivesItsPartsUpForStubsAndTakesThemBackByteForByte) {
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CR LF");
        // Clears files saved by the previous line-end pass; otherwise the Files("out") check would
        // see leftovers.
        fs::remove_all(temp.path() + "/out");
        const std::string original = Message("Report", lineEnd);
        temp.WriteFile("store/Saved/letter.eml", original);

        const RunResult save =
            Filvex("save --folder " + Out() + " --remove --links --yes Saved/letter.eml");
        ASSERT_EQ(save.status, 0) << save.err;
        // Only the first eight decoded bytes are checked, which is enough to show the base64 part
        // was decoded rather than copied.
        EXPECT_EQ(temp.ReadFile("out/report.pdf").substr(0, 8), "%PDF-1.4");
        // The soft line break "=\n" vanishes when decoded, which is why the encoded bytes cannot
        // be recomputed from the saved file.
        EXPECT_EQ(temp.ReadFile("out/notes.txt"), "caf\xC3\xA9 softbreak");
        // quoted-printable does not come back from the file: its bytes wait beside it.
        EXPECT_EQ(Files("out"),
                  (std::vector<std::string>{".notes.txt.mime-part", "notes.txt", "report.pdf"}));
        const std::string detached = temp.ReadFile("store/Saved/letter.eml");
        // The count includes the temp path in the URL, so it shows that both stubs point at files
        // under this test's own folder.
        EXPECT_EQ(Count(detached, "X-Mozilla-External-Attachment-URL: file://" + temp.path()), 2u);
        EXPECT_EQ(Count(detached, "X-Mozilla-Altered: AttachmentDetached; date=\""), 2u);
        // Everything outside the parts stays: the preamble, the text, the epilogue, the line
        // ends.
        EXPECT_EQ(detached.substr(0, detached.find("--b1" + lineEnd + "Content-Type: app")),
                  original.substr(0, original.find("--b1" + lineEnd + "Content-Type: app")));
        EXPECT_NE(detached.find(lineEnd + "--b1--" + lineEnd + "epilogue" + lineEnd),
                  std::string::npos);
        // With LF there must be no CR LF at all; with CR LF, every LF must sit inside a CR LF
        // pair, so no bare LF was written.
        EXPECT_EQ(Count(detached, "\r\n"), lineEnd == "\n" ? 0u : Count(detached, "\n"));
        // Unfolded as any mail reader unfolds (the line ends go, the spaces stay), each item
        // of our record is whole: no fold cuts a value.
        for (std::size_t at = detached.find("X-Filvex-Detached:"); at != std::string::npos;
             at = detached.find("X-Filvex-Detached:", at + 1)) {
            std::string unfolded;
            for (std::size_t i = at; i < detached.size(); ++i) {
                // A line end followed by a space is a fold and continues the header. Any other
                // line end of the file's own form ends it. Line-end characters are dropped and all
                // other bytes are kept.
                const bool lineEnds = detached[i] == '\n' || detached[i] == '\r';
                if (lineEnds && detached.compare(i, lineEnd.size(), lineEnd) == 0 &&
                    (detached[i + lineEnd.size()] != ' ')) {
                    break;
                }
                if (!lineEnds) {
                    unfolded += detached[i];
                }
            }
            // Takes the text after the first colon and splits it on ';'. After leading spaces are
            // trimmed, an item holding a space would mean a fold fell inside a value.
            std::istringstream items(unfolded.substr(unfolded.find(':') + 1));
            for (std::string item; std::getline(items, item, ';');) {
                const std::size_t start = item.find_first_not_of(' ');
                const std::string trimmed = start == std::string::npos ? "" : item.substr(start);
                EXPECT_EQ(trimmed.find(' '), std::string::npos) << trimmed;
            }
        }

        // The links command must list both stubs by their file names.
        const RunResult links = Filvex("links Saved/letter.eml");
        EXPECT_NE(links.out.find("LinkTo_report.pdf -> "), std::string::npos) << links.out;
        EXPECT_NE(links.out.find("LinkTo_notes.txt -> "), std::string::npos) << links.out;

        const RunResult reattach = Filvex("reattach --yes Saved/letter.eml");
        ASSERT_EQ(reattach.status, 0) << reattach.err;
        EXPECT_NE(reattach.out.find("Files reattached: 2"), std::string::npos) << reattach.out;
        // Reattach must restore the exact original bytes, line ends included.
        EXPECT_EQ(temp.ReadFile("store/Saved/letter.eml"), original);
        // Reattach removes both the saved files and the quoted-printable sidecar, leaving the out
        // folder empty.
        EXPECT_EQ(Files("out"), std::vector<std::string>{});
    }
}

// One message in cur already has flags, and one in new has none. Both get detached, so the test
// can check where each lands, what it is named and which flags it keeps.
TEST_F(FilvexMimeDetachTest, AMaildirMessageKeepsItsFlagsUnderANewNameAndLeavesNoDuplicate) {
    const std::string seen = Message("Seen", "\r\n");
    const std::string fresh = Message("Fresh", "\n");
    temp.WriteFile("store/Mail/cur/1700000000.1.host:2,RS", seen);
    temp.WriteFile("store/Mail/new/1700000001.2.host", fresh);
    // Creates tmp, empty, so the test can check that no message is left behind in it.
    fs::create_directories(temp.path() + "/store/Mail/tmp");

    const RunResult save = Filvex("save --folder " + Out() + " --remove --links --yes Mail");
    ASSERT_EQ(save.status, 0) << save.err;
    std::vector<std::string> current = Files("store/Mail/cur");
    ASSERT_EQ(current.size(), 2u);
    // The message from new ends up in cur after the rewrite, so new and tmp must both be empty.
    EXPECT_EQ(Files("store/Mail/new"), std::vector<std::string>{});
    EXPECT_EQ(Files("store/Mail/tmp"), std::vector<std::string>{});
    std::multiset<std::string> flags;
    for (const std::string& name : current) {
        // Neither rewritten file may keep the first message's old base name; each was stored under
        // a new name.
        EXPECT_EQ(name.find("1700000000.1.host"), std::string::npos) << name;
        ASSERT_NE(name.find(":2,"), std::string::npos) << name;
        // The flags are the text after ":2,". The seen message keeps "RS", and the message that
        // came from new gets an empty flag set, as the expected multiset shows.
        flags.insert(name.substr(name.find(":2,") + 3));
        EXPECT_EQ(Count(temp.ReadFile("store/Mail/cur/" + name), "X-Filvex-Detached:"), 2u);
    }
    // A multiset is used because the order of names in cur says nothing about which message is
    // which.
    EXPECT_EQ(flags, (std::multiset<std::string>{"", "RS"}));

    const RunResult reattach = Filvex("reattach --yes Mail");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    current = Files("store/Mail/cur");
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(Files("store/Mail/tmp"), std::vector<std::string>{});
    std::map<std::string, std::string> back;
    for (const std::string& name : current) {
        // Messages are keyed by their flags, the one thing that tells them apart once both names
        // have changed.
        back[name.substr(name.find(":2,") + 3)] = temp.ReadFile("store/Mail/cur/" + name);
    }
    EXPECT_EQ(back["RS"], seen);
    EXPECT_EQ(back[""], fresh);
}

// Moves the out folder after detaching. update-links rewrites the old prefix to the new one in
// each stub URL, and reattach then finds the parts at their new place.
TEST_F(FilvexMimeDetachTest, ALinkMovedWithItsFolderStillBringsThePartBack) {
    const std::string original = Message("Moved", "\r\n");
    temp.WriteFile("store/letter.eml", original);
    ASSERT_EQ(Filvex("save --folder " + Out() + " --remove --links --yes letter.eml").status, 0);
    fs::rename(temp.path() + "/out", temp.path() + "/archive");
    const RunResult update = Filvex("update-links --old '" + temp.path() + "/out/' --new '" +
                                    temp.path() + "/archive/' --yes letter.eml");
    ASSERT_EQ(update.status, 0) << update.err;
    // Both stub URLs must now start with the archive folder path.
    EXPECT_EQ(Count(temp.ReadFile("store/letter.eml"),
                    "X-Mozilla-External-Attachment-URL: file://" + temp.path() + "/archive/"),
              2u);
    const RunResult reattach = Filvex("reattach --yes letter.eml");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    EXPECT_EQ(temp.ReadFile("store/letter.eml"), original);
}

TEST_F(FilvexMimeDetachTest, ASignedMessageKeepsItsPartsAndSaysWhy) {
    temp.WriteFile("store/signed.eml", SignedMessage());
    const RunResult save = Filvex("save --folder " + Out() + " --remove --links --yes signed.eml");
    EXPECT_EQ(save.status, 0) << save.err;
    // The signed message is left byte for byte, yet its attachment is still saved: only removal is
    // skipped, and the run reports this with the word "kept".
    EXPECT_EQ(temp.ReadFile("store/signed.eml"), SignedMessage());
    EXPECT_EQ(temp.ReadFile("out/a.bin"), "abc");
    EXPECT_NE((save.out + save.err).find("kept"), std::string::npos) << save.out << save.err;
}

// Three argument sets that the command refuses: --remove without --links, --links together with
// --zip, and --remove on an mbox without --links.
TEST_F(FilvexMimeDetachTest, WhatCannotBeBroughtBackIsRefusedBeforeAnythingIsWritten) {
    const std::string original = Message("Refused", "\n");
    temp.WriteFile("store/letter.eml", original);
    temp.WriteFile("store/Local/Inbox", "From a\n" + original);
    for (const std::string& arguments :
         {std::string("--remove letter.eml"), std::string("--remove --links --zip letter.eml"),
          std::string("--remove Local/Inbox")}) {
        const RunResult run = Filvex("save --folder " + Out() + " " + arguments + " --yes");
        // Status 2 with the message about MIME mail, and no out folder created, shows that the
        // refusal comes before any file is written.
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.err.find("removing attachments from MIME mail"), std::string::npos)
            << run.err;
        EXPECT_FALSE(temp.Exists("out")) << arguments;
    }
    // Both source files must stay byte for byte after all three refused runs.
    EXPECT_EQ(temp.ReadFile("store/letter.eml"), original);
    EXPECT_EQ(temp.ReadFile("store/Local/Inbox"), "From a\n" + original);
}

// The rule action and the send-time check meet MIME mail as they meet .msg files: a rule that
// leaves links detaches, one that would leave none is refused, and sending a detached message
// puts its parts back byte for byte while the saved files stay.
TEST_F(FilvexMimeDetachTest, ARuleDetachesAndASendBringsThePartsBack) {
    const std::string original = Message("Rule", "\r\n");
    temp.WriteFile("store/Mail/cur/1700000000.1.host:2,S", original);
    fs::create_directories(temp.path() + "/store/Mail/new");
    fs::create_directories(temp.path() + "/store/Mail/tmp");
    fs::create_directories(temp.path() + "/out");
    // The target folder is written as a drive-letter path with backslashes, which is the form this
    // rule's folder field is given in.
    std::string folder = "Z:" + temp.path() + "/out/";
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // The "%s" field is filled in below: with "r" for the run that is refused, and with "rl" for
    // the run that detaches.
    const std::string rule = "'v: 1|c: saveatt|b: %s|p: " + folder + "|f: 0|r: |e: |'";

    const RunResult refused = Filvex("rule run --options " +
                                     std::string(rule).replace(rule.find("%s"), 2, "r") + " Mail");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("removing attachments from MIME mail"), std::string::npos)
        << refused.err;
    // The refused rule run must save nothing into out, which was created empty beforehand.
    EXPECT_EQ(Files("out"), std::vector<std::string>{});

    const RunResult run = Filvex("rule run --options " +
                                 std::string(rule).replace(rule.find("%s"), 2, "rl") + " Mail");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> current = Files("store/Mail/cur");
    ASSERT_EQ(current.size(), 1u);
    // The rewritten message gets a new name but keeps its ":2,S" flags.
    EXPECT_EQ(current[0].substr(current[0].find(":2,")), ":2,S");
    const std::string message = "Mail/cur/" + current[0];
    EXPECT_EQ(Count(temp.ReadFile("store/" + message), "X-Filvex-Detached:"), 2u);

    // Sending a detached message restores its parts in the stored copy. The output must say
    // "without links", and the single file in cur must equal the original.
    const RunResult send = Filvex("send --yes '" + message + "'");
    ASSERT_EQ(send.status, 0) << send.err;
    EXPECT_NE(send.out.find("without links"), std::string::npos) << send.out;
    const std::vector<std::string> sent = Files("store/Mail/cur");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(temp.ReadFile("store/Mail/cur/" + sent[0]), original);
    // Unlike reattach, sending leaves the saved files in place.
    EXPECT_EQ(temp.ReadFile("out/notes.txt"), "caf\xC3\xA9 softbreak") << "sending keeps the files";
}

// A stub the mail client's own detach left has no record of ours: its file comes back as a new
// base64 part under the stub's fields, the rest of the message stays byte for byte, and the
// file, which is not ours, stays.
TEST_F(FilvexMimeDetachTest, AStubTheMailClientLeftTakesItsFileBack) {
    // The length of 6 is given explicitly so the bytes are taken exactly as written, trailing LF
    // included.
    temp.WriteFile("files/notes.txt", std::string("caf\xC3\xA9\n", 6));
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CR LF");
        // The stub carries only the external-attachment URL and altered headers, with no record
        // header of this tool's own, so reattach must rebuild the part from the stub's fields
        // alone.
        const std::string head = "From: a@example.com\nSubject: detached elsewhere\n"
                                 "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                                 "--b\nContent-Type: text/plain\n\nbody\n--b\n";
        const std::string stub =
            "Content-Type: text/plain; charset=UTF-8; name=\"notes.txt\"\n"
            "Content-Disposition: attachment; filename=\"notes.txt\"\n"
            "X-Mozilla-External-Attachment-URL: file://" +
            temp.path() +
            "/files/notes.txt\nX-Mozilla-Altered: AttachmentDetached; date=\"Sun Dec 13 21:12:02 "
            "2026\"\n\nYou deleted an attachment from this message.\n";
        const std::string tail = "--b--\n";
        std::string original = head + stub + tail;
        // The expected result keeps the stub's Content-Type and Content-Disposition, drops the URL
        // and altered headers, and adds a base64 encoding header with the file's bytes encoded as
        // the body.
        std::string restored = head +
                               "Content-Type: text/plain; charset=UTF-8; name=\"notes.txt\"\n"
                               "Content-Disposition: attachment; filename=\"notes.txt\"\n"
                               "Content-Transfer-Encoding: base64\n\nY2Fmw6kK\n" +
                               tail;
        // Converts both the input and the expected output to CR LF together, so each pass compares
        // like with like.
        if (lineEnd == "\r\n") {
            for (std::string* text : {&original, &restored}) {
                std::string crlf;
                for (char c : *text) {
                    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                }
                *text = crlf;
            }
        }
        temp.WriteFile("store/elsewhere.eml", original);
        const RunResult links = Filvex("links elsewhere.eml");
        EXPECT_NE(links.out.find("LinkTo_notes.txt -> "), std::string::npos) << links.out;
        const RunResult reattach = Filvex("reattach --yes elsewhere.eml");
        ASSERT_EQ(reattach.status, 0) << reattach.err;
        EXPECT_EQ(temp.ReadFile("store/elsewhere.eml"), restored);
        // The linked file was not saved by this tool, so reattach must leave it where it was.
        EXPECT_EQ(temp.ReadFile("files/notes.txt"), std::string("caf\xC3\xA9\n", 6));
    }
}

// Messages of less common shapes leave and come back byte for byte.
TEST_F(FilvexMimeDetachTest, MessagesOfOtherShapesLeaveAndComeBack) {
    // Each case gives a description for the trace, the message bytes, how many record headers
    // detaching should leave, and the sorted names expected in out.
    struct Case {
        const char* what;
        std::string message;
        std::size_t stubs;
        std::vector<std::string> saved;
    };
    // The digest case expects a sidecar for each saved message, while the base64 case saves its
    // one file with no sidecar.
    const Case cases[] = {
        {"a digest's messages without fields of their own: the empty line before the message is "
         "their header block",
         "From: list@example.com\nSubject: digest\nMIME-Version: 1.0\n"
         "Content-Type: multipart/digest; boundary=D\n\n--D\n\n"
         "Message: 1\nFrom: a@example.com\nSubject: one\n\nhello\n\n--D\n\n"
         "Content-Type: text/plain\nFrom: b@example.com\nSubject: two\n\nagain\n\n--D--\n",
         2,
         {".one.msg.mime-part", ".two.msg.mime-part", "one.msg", "two.msg"}},
        {"winmail.dat, Outlook's own form of what the message held, as the one file it is",
         "From: a@example.com\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=t\r\n\r\n--t\r\nContent-Type: text/plain\r\n\r\n"
         "see attached\r\n--t\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; "
         "filename=\"winmail.dat\"\r\n\r\neJ8+IgEAAQ==\r\n--t--\r\n",
         1,
         {"winmail.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's out folder so each case's Files("out") check sees only its
        // own files.
        fs::remove_all(temp.path() + "/out");
        temp.WriteFile("store/odd.eml", c.message);
        const RunResult save = Filvex("save --folder " + Out() + " --remove --links --yes odd.eml");
        ASSERT_EQ(save.status, 0) << save.err;
        EXPECT_EQ(Count(temp.ReadFile("store/odd.eml"), "X-Filvex-Detached:"), c.stubs);
        EXPECT_EQ(Files("out"), c.saved);
        const RunResult reattach = Filvex("reattach --yes odd.eml");
        ASSERT_EQ(reattach.status, 0) << reattach.err;
        EXPECT_EQ(temp.ReadFile("store/odd.eml"), c.message);
    }
    // After the last case's reattach, out must be empty again.
    EXPECT_EQ(Files("out"), std::vector<std::string>{});
}

// A message that is one file and nothing else becomes the stub itself, its own fields kept.
TEST_F(FilvexMimeDetachTest, AMessageThatIsOnlyAFileBecomesAStubMessage) {
    // The whole message is one base64 PDF part with an extra header of its own, so the message's
    // top-level header becomes the stub header.
    const std::string single = "From: Ann <ann@example.com>\r\nSubject: only a file\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: application/pdf\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
                               "X-Seen: yes\r\n\r\nJVBERi0xLjQK\r\n";
    temp.WriteFile("store/single.eml", single);
    const RunResult run = Filvex("save --folder " + Out() + " --remove --links --yes single.eml");
    ASSERT_EQ(run.status, 0) << run.err;
    // The decoded file must hold the expected PDF bytes.
    EXPECT_EQ(temp.ReadFile("out/a.pdf"), "%PDF-1.4\n");
    const std::string stub = temp.ReadFile("store/single.eml");
    for (const char* kept : {"From: Ann <ann@example.com>\r\n", "Subject: only a file\r\n",
                             "X-Seen: yes\r\n", "Content-Type: application/pdf\r\n"}) {
        EXPECT_NE(stub.find(kept), std::string::npos) << kept;
    }
    // The encoding header must be gone from the stub, since its body no longer holds base64 data.
    EXPECT_EQ(stub.find("Content-Transfer-Encoding"), std::string::npos);
    // Each row from the Python reader is file, file name, disposition, URL, path and altered
    // value. Field 1 must name the one stub's file.
    const auto listed = StubsListed({temp.path() + "/store/single.eml"});
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed.begin()->second.size(), 1u);
    EXPECT_EQ(listed.begin()->second[0][1], "a.pdf");
    const RunResult reattach = Filvex("reattach --yes single.eml");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    // Reattach must put back the encoding header and the body, restoring the exact original bytes.
    EXPECT_EQ(temp.ReadFile("store/single.eml"), single);
}

// An mbox file is rewritten whole: the other messages, the "From " lines and the escaped body
// lines stay byte for byte, and a Content-Length follows its body.
TEST_F(FilvexMimeDetachTest, AnMboxFileGivesItsPartsUpAndTakesThemBack) {
    const std::string first = Message("First", "\n");
    std::string second = Message("Second", "\n");
    // A body line escaped as mboxrd writes it, inside the part that leaves.
    second.replace(second.find("soft=\nbreak"), 12, "soft=\n>From here\n");
    // The third message's Content-Length is the byte count after the first blank line: total size
    // minus the index of "\n\n" minus 2. The header block before "MIME" is swapped for one with
    // the count, which leaves the body's length unchanged.
    const std::string third =
        "From: Bob <bob@example.org>\nSubject: Counted\nContent-Length: " +
        std::to_string(Message("Third", "\n").size() - Message("Third", "\n").find("\n\n") - 2) +
        "\n" + Message("Third", "\n").substr(Message("Third", "\n").find("MIME"));
    const std::string mbox = "From ann@example.com Tue Mar  5 14:07:09 2024\n" + first +
                             "\nFrom ann@example.com Tue Mar  5 14:08:09 2024\n" + second +
                             "\nFrom bob@example.org Tue Mar  5 14:09:09 2024\n" + third + "\n";
    temp.WriteFile("store/Local/Inbox", mbox);

    // With --subfolder subject, each message's files go to a folder named after its subject, which
    // is why the second message's text file is read from out/Second.
    const RunResult save = Filvex("save --folder " + Out() +
                                  " --subfolder subject --remove --links --yes Local/Inbox");
    ASSERT_EQ(save.status, 0) << save.err;
    const std::string detached = temp.ReadFile("store/Local/Inbox");
    // Three messages with two detached parts each give 6 record headers.
    EXPECT_EQ(Count(detached, "X-Filvex-Detached:"), 6u);
    // The file's first "From " line has no LF before it, so exactly the two separator lines match.
    // The escaped ">From here" line must not have been unescaped in the mbox.
    EXPECT_EQ(Count(detached, "\nFrom "), 2u);
    // The saved file is unescaped and has its soft break joined, giving "softFrom here".
    EXPECT_EQ(temp.ReadFile("out/Second/notes.txt"), "caf\xC3\xA9 softFrom here");
    // The third message's Content-Length counts its body as it is now.
    const std::size_t third_at = detached.find("Subject: Counted");
    const std::size_t length_at = detached.find("Content-Length: ", third_at);
    const std::size_t body = detached.find("\n\n", third_at) + 2;
    // The file ends with the LF written after the third message, so the body ends one byte before
    // the end.
    const std::size_t end = detached.size() - 1;
    EXPECT_EQ(std::stoull(detached.substr(length_at + 16)), end - body);

    const RunResult reattach = Filvex("reattach --yes Local/Inbox");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    EXPECT_NE(reattach.out.find("Files reattached: 6"), std::string::npos) << reattach.out;
    EXPECT_EQ(temp.ReadFile("store/Local/Inbox"), mbox);
    // No lock file may be left beside the mbox after reattach.
    EXPECT_FALSE(temp.Exists("store/Local/Inbox.lock"));
}

// Every message of the shared corpus, as a .eml file and as a Maildir message: detached, read by
// Python's email package with its stubs listed as attachments, and reattached byte-identical.
TEST_F(FilvexMimeDetachTest, TheSharedCorpusComesBackByteIdentical) {
    // The corpus lives outside this test's own tree, so the test is skipped when its manifest is
    // missing.
    const std::string corpus = std::string(FILVEX_SHARED_DIR) + "/corpus/mime";
    if (!fs::exists(corpus + "/manifest.json")) {
        GTEST_SKIP() << "needs the shared MIME corpus, not found in " << corpus;
    }
    std::map<std::string, std::string> originals;
    fs::create_directories(temp.path() + "/store/Corpus");
    fs::create_directories(temp.path() + "/store/Maildir/tmp");
    fs::create_directories(temp.path() + "/store/Maildir/new");
    fs::create_directories(temp.path() + "/store/Maildir/cur");
    int number = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        // Only .eml files are used. Each is copied into Corpus, kept in memory for the byte
        // comparison, and copied again into Maildir cur under a name made unique by the counter.
        if (name.size() > 4 && name.ends_with(".eml")) {
            fs::copy_file(entry.path(), temp.path() + "/store/Corpus/" + name);
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << file.rdbuf();
            originals[name] = bytes.str();
            fs::copy_file(entry.path(), temp.path() + "/store/Maildir/cur/17000000" +
                                            std::to_string(10 + number++) + ".x.host:2,S");
        }
    }
    ASSERT_FALSE(originals.empty());

    // Both folders are handled in one run. --recursive reaches Maildir's cur, and --subfolder
    // folder keeps the saved files of the two sources apart.
    const RunResult save = Filvex("save --folder " + Out() +
                                  " --subfolder folder --remove --links --recursive --yes "
                                  "Corpus Maildir");
    ASSERT_EQ(save.status, 0) << save.err;
    std::cout << "  " << save.out;

    std::vector<std::string> rewritten;
    std::size_t stubs = 0;
    std::size_t changed = 0;
    for (const auto& [name, bytes] : originals) {
        const std::string path = temp.path() + "/store/Corpus/" + name;
        const std::string now = temp.ReadFile("store/Corpus/" + name);
        if (now != bytes) {
            ++changed;
            rewritten.push_back(path);
        }
        // The leading LF makes only header lines count, not the name appearing inside other text.
        stubs += Count(now, "\nX-Filvex-Detached:");
    }
    // Every Maildir file is checked by the Python reader, changed or not, since the rewrite
    // renames them anyway.
    for (const std::string& name : Files("store/Maildir/cur")) {
        rewritten.push_back(temp.path() + "/store/Maildir/cur/" + name);
        EXPECT_TRUE(name.ends_with(":2,S")) << name;
    }
    EXPECT_EQ(Files("store/Maildir/cur").size(), originals.size());
    EXPECT_EQ(Files("store/Maildir/tmp"), std::vector<std::string>{});
    EXPECT_GT(stubs, 0u);

    const auto listed = StubsListed(rewritten);
    std::size_t stubsListed = 0;
    for (const std::string& path : rewritten) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::size_t expected = Count(bytes.str(), "\nX-Filvex-Detached:");
        const auto found = listed.find(path);
        // A file that gets no rows from the reader counts as zero stubs, which must match its own
        // record headers.
        const std::size_t seen = found == listed.end() ? 0 : found->second.size();
        EXPECT_EQ(seen, expected) << path;
        if (found == listed.end()) {
            continue;
        }
        for (const std::vector<std::string>& stub : found->second) {
            // Each stub row must have six fields. The last field is printed on failure, which
            // shows an error row's text.
            ASSERT_EQ(stub.size(), 6u) << path << ": " << stub.back();
            EXPECT_EQ(stub[2], "attachment") << path;
            // rfind with position 0 is a prefix test: the URL must point into this test's out
            // folder.
            EXPECT_EQ(stub[3].rfind("file://" + temp.path() + "/out/", 0), 0u) << stub[3];
            EXPECT_TRUE(fs::exists(stub[4])) << stub[4];
            EXPECT_EQ(stub[5].rfind("AttachmentDetached; date=\"", 0), 0u) << stub[5];
            ++stubsListed;
        }
    }

    const RunResult reattach = Filvex("reattach --recursive --yes Corpus Maildir");
    ASSERT_EQ(reattach.status, 0) << reattach.err;
    std::cout << "  " << reattach.out;
    std::size_t identical = 0;
    for (const auto& [name, bytes] : originals) {
        const bool same = temp.ReadFile("store/Corpus/" + name) == bytes;
        EXPECT_TRUE(same) << name << " did not come back byte-identical";
        identical += same ? 1 : 0;
    }
    // Maildir names change on rewrite, so the restored contents are compared as a multiset against
    // the originals.
    std::multiset<std::string> back;
    for (const std::string& name : Files("store/Maildir/cur")) {
        EXPECT_TRUE(name.ends_with(":2,S")) << name;
        back.insert(temp.ReadFile("store/Maildir/cur/" + name));
    }
    std::multiset<std::string> expected;
    for (const auto& [name, bytes] : originals) {
        expected.insert(bytes);
    }
    EXPECT_TRUE(back == expected) << "the Maildir messages did not come back byte-identical";
    EXPECT_EQ(Files("store/Maildir/tmp"), std::vector<std::string>{});
    std::cout << "  corpus: " << originals.size() << " messages, " << changed << " rewritten with "
              << stubs << " stubs (" << stubsListed
              << " listed by Python's email package, Maildir copies included), " << identical
              << " byte-identical after reattach\n";
}

// Every mbox file of the shared corpus (Content-Length fields among them): detached, read by
// another reader, then reattached byte-identical.
TEST_F(FilvexMimeDetachTest, TheSharedCorpusMboxFilesComeBackByteIdentical) {
    // Each corpus .mbox file is round-tripped on its own, with out cleared before it, so stub and
    // file counts belong to that file.
    const std::string corpus = std::string(FILVEX_SHARED_DIR) + "/corpus/mime";
    if (!fs::exists(corpus + "/manifest.json")) {
        GTEST_SKIP() << "needs the shared MIME corpus, not found in " << corpus;
    }
    std::size_t files = 0;
    std::size_t identical = 0;
    std::size_t stubs = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".mbox")) {
            continue;
        }
        SCOPED_TRACE(name);
        ++files;
        fs::remove_all(temp.path() + "/out");
        fs::create_directories(temp.path() + "/store/Mbox");
        fs::copy_file(entry.path(), temp.path() + "/store/Mbox/" + name);
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        const RunResult save =
            Filvex("save --folder " + Out() + " --remove --links --yes 'Mbox/" + name + "'");
        EXPECT_EQ(save.status, 0) << save.err;
        const std::size_t own = Count(temp.ReadFile("store/Mbox/" + name), "\nX-Filvex-Detached:");
        stubs += own;
        // Another reader, Python's mailbox package, finds the messages it found before, and
        // each stub as an attachment.
        const auto before = StubsListed({entry.path().string()}, true);
        const auto after = StubsListed({temp.path() + "/store/Mbox/" + name}, true);
        // The "count" row is keyed by the word itself. Its field 2 is compared before and after,
        // so detaching must not change how many messages the mailbox reader finds.
        ASSERT_EQ(before.count("count"), 1u);
        ASSERT_EQ(after.count("count"), 1u);
        EXPECT_EQ(after.at("count")[0].at(2), before.at("count")[0].at(2));
        std::size_t listed = 0;
        for (const auto& [key, rows] : after) {
            for (const auto& row : rows) {
                EXPECT_NE(row[0], "error") << key;
                // Every row that is neither a count nor an error is one stub, and the total must
                // equal the record headers written into the file.
                listed += row[0] != "count" && row[0] != "error" ? 1 : 0;
            }
        }
        EXPECT_EQ(listed, own);
        const RunResult reattach = Filvex("reattach --yes 'Mbox/" + name + "'");
        EXPECT_EQ(reattach.status, 0) << reattach.err;
        const bool same = temp.ReadFile("store/Mbox/" + name) == bytes.str();
        EXPECT_TRUE(same) << name << " did not come back byte-identical";
        identical += same ? 1 : 0;
        // As with the hand-built mbox, reattach must leave no lock file behind.
        EXPECT_FALSE(temp.Exists("store/Mbox/" + name + ".lock"));
    }
    std::cout << "  corpus mbox files: " << files << ", " << stubs << " stubs, " << identical
              << " byte-identical after reattach\n";
}

} // namespace
