// Dovecot, an IMAP server that keeps its mail in Maildir folders, over a Maildir that filvex
// detached and then reattached: it lists every message once, with the flags its file name
// holds, shows each stub as an attachment with its name, and after reattach serves the bytes
// the message had.
#include "platform/embedded/mime_files/mime_stub.h"
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cli_testing::RunResult;

// Debian's dovecot-imapd; scripts/setup installs it.
constexpr char kDovecotImap[] = "/usr/lib/dovecot/imap";

// An IMAP value: an atom or number, a string (quoted or literal), NIL or a parenthesised list.
struct ImapValue {
    enum class Kind { kAtom, kString, kNil, kList } kind = Kind::kNil;
    std::string text;
    std::vector<ImapValue> items;
};

// The value at `at` of a server's responses; a literal "{n}" CR LF takes the n bytes after it.
// A section name ("BODY[HEADER.FIELDS (MESSAGE-ID)]") is one atom, its brackets and all.
ImapValue ParseValue(const std::string& text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    ImapValue value;
    if (at >= text.size()) {
        return value;
    }
    if (text[at] == '(') {
        value.kind = ImapValue::Kind::kList;
        ++at;
        while (at < text.size() && text[at] != ')') {
            value.items.push_back(ParseValue(text, at));
            while (at < text.size() && text[at] == ' ') {
                ++at;
            }
        }
        ++at;
        return value;
    }
    if (text[at] == '"') {
        value.kind = ImapValue::Kind::kString;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\') {
                ++at;
            }
            value.text += text[at];
        }
        ++at;
        return value;
    }
    if (text[at] == '{') {
        const std::size_t close = text.find('}', at);
        const std::size_t length = std::stoull(text.substr(at + 1, close - at - 1));
        value.kind = ImapValue::Kind::kString;
        value.text = text.substr(close + 3, length);
        at = close + 3 + length;
        return value;
    }
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (depth == 0 && (c == ' ' || c == '(' || c == ')' || c == '\r')) {
            break;
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        value.text += c;
    }
    value.kind = value.text == "NIL" ? ImapValue::Kind::kNil : ImapValue::Kind::kAtom;
    return value;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A message as IMAP carries it: every line ended by CR LF.
std::string WithCrLf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 40);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            out += '\r';
        }
        out += bytes[i];
    }
    return out;
}

// The value of the header field `name` in a header block, unfolded, without the spaces around;
// empty when there is none.
std::string FieldOf(const std::string& message, const std::string& name) {
    const std::string lower =
        Lower(message.substr(0, std::min(message.find("\n\n"), message.find("\r\n\r\n"))));
    const std::string key = Lower(name) + ":";
    std::size_t at = lower.rfind(key, 0) == 0 ? 0 : lower.find("\n" + key);
    if (at == std::string::npos) {
        return "";
    }
    at += (at == 0 ? 0 : 1) + key.size();
    std::string value;
    for (std::size_t end = at; end < lower.size(); at = end + 1) {
        end = lower.find('\n', at);
        value += message.substr(at, (end == std::string::npos ? lower.size() : end) - at);
        if (end == std::string::npos || end + 1 >= lower.size() ||
            (lower[end + 1] != ' ' && lower[end + 1] != '\t')) {
            break;
        }
    }
    std::string clean;
    for (char c : value) {
        if (c != '\r' && c != '\n') {
            clean += c == '\t' ? ' ' : c;
        }
    }
    const std::size_t first = clean.find_first_not_of(' ');
    return first == std::string::npos
               ? ""
               : clean.substr(first, clean.find_last_not_of(' ') + 1 - first);
}

// The system flags of a Maildir file name's ":2," info, as Dovecot lists them.
std::string FlagLetter(const std::string& flag) {
    static const std::map<std::string, std::string> letters = {{"\\Draft", "D"},
                                                               {"\\Flagged", "F"},
                                                               {"\\Answered", "R"},
                                                               {"\\Seen", "S"},
                                                               {"\\Deleted", "T"}};
    const auto found = letters.find(flag);
    return found == letters.end() ? "" : found->second;
}

// A leaf part of a message's BODYSTRUCTURE: its part number (none when the message is one
// part), type and disposition.
struct Leaf {
    std::string number;
    std::string type;
    std::string disposition;
    std::map<std::string, std::string> dispositionParameters;
};

void CollectLeaves(const ImapValue& body, const std::string& number, std::vector<Leaf>& leaves) {
    if (body.items.empty()) {
        return;
    }
    if (body.items[0].kind == ImapValue::Kind::kList) {
        int child = 0;
        for (const ImapValue& item : body.items) {
            if (item.kind != ImapValue::Kind::kList) {
                break;
            }
            CollectLeaves(item, (number.empty() ? "" : number + ".") + std::to_string(++child),
                          leaves);
        }
        return;
    }
    Leaf leaf;
    leaf.number = number;
    leaf.type = Lower(body.items[0].text + "/" + body.items[1].text);
    // The extension data of a leaf: MD5 then disposition, after the lines of a text part, or the
    // envelope, body and lines of a message.
    const std::size_t disposition = leaf.type.rfind("text/", 0) == 0 ? 9
                                    : leaf.type == "message/rfc822"  ? 11
                                                                     : 8;
    if (body.items.size() > disposition && body.items[disposition].kind == ImapValue::Kind::kList) {
        const ImapValue& field = body.items[disposition];
        leaf.disposition = Lower(field.items[0].text);
        if (field.items.size() > 1) {
            const std::vector<ImapValue>& pairs = field.items[1].items;
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                leaf.dispositionParameters[Lower(pairs[i].text)] = pairs[i + 1].text;
            }
        }
    }
    leaves.push_back(leaf);
}

// The section that holds a leaf's header: the message's own when the message is that part.
std::string HeaderSection(const Leaf& leaf) {
    return leaf.number.empty() ? "HEADER" : leaf.number + ".MIME";
}

// The file name of a disposition's parameters: "filename", or RFC 2231's "filename*" in UTF-8.
std::string FileNameOf(const Leaf& leaf) {
    const auto plain = leaf.dispositionParameters.find("filename");
    if (plain != leaf.dispositionParameters.end()) {
        return plain->second;
    }
    const auto extended = leaf.dispositionParameters.find("filename*");
    if (extended == leaf.dispositionParameters.end()) {
        return "";
    }
    const std::string& value = extended->second;
    const std::size_t start = value.find('\'', value.find('\'') + 1) + 1;
    std::string name;
    for (std::size_t i = start; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            name += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            name += value[i];
        }
    }
    return name;
}

// One message as Dovecot's FETCH gave it.
struct Fetched {
    std::string uid;
    std::string flags; // the system flags' Maildir letters, in order
    std::uint64_t size = 0;
    std::string messageId;
    std::vector<Leaf> leaves;
    std::string bytes;
    std::map<std::string, std::string> sections; // "BODY[1.2.MIME]" and the like: their bytes
};

// The FETCH responses of a session, by UID.
std::map<std::string, Fetched> FetchResponses(const std::string& responses) {
    std::map<std::string, Fetched> messages;
    for (std::size_t line = 0; line < responses.size();) {
        std::size_t at = line;
        if (responses.compare(at, 2, "* ") == 0) {
            at += 2;
            ParseValue(responses, at); // the message's sequence number, or a status
            const ImapValue word = ParseValue(responses, at);
            if (word.text == "FETCH") {
                const ImapValue items = ParseValue(responses, at);
                std::map<std::string, const ImapValue*> byName;
                for (std::size_t i = 0; i + 1 < items.items.size(); i += 2) {
                    byName[items.items[i].text] = &items.items[i + 1];
                }
                Fetched& message = messages[byName.count("UID") ? byName["UID"]->text : ""];
                message.uid = byName.count("UID") ? byName["UID"]->text : "";
                for (const auto& [name, value] : byName) {
                    if (name == "FLAGS") {
                        for (const ImapValue& flag : value->items) {
                            message.flags += FlagLetter(flag.text);
                        }
                        std::sort(message.flags.begin(), message.flags.end());
                    } else if (name == "RFC822.SIZE") {
                        message.size = std::stoull(value->text);
                    } else if (name == "BODYSTRUCTURE") {
                        CollectLeaves(*value, "", message.leaves);
                    } else if (name == "BODY[]") {
                        message.bytes = value->text;
                    } else if (name.rfind("BODY[HEADER.FIELDS", 0) == 0) {
                        message.messageId = FieldOf(value->text, "Message-ID");
                    } else if (name.rfind("BODY[", 0) == 0) {
                        message.sections[name] = value->text;
                    }
                }
            }
        }
        const std::size_t end = responses.find("\r\n", std::max(at, line));
        line = end == std::string::npos ? responses.size() : end + 2;
    }
    return messages;
}

// A Maildir message file as the test put it, or as it lies now.
struct MailFile {
    std::string flags;
    std::string bytes;
};

// Where the corpus messages go, in turn: the Maildir's own folder (INBOX), its files in cur/
// with the flags after ":2," or in new/ where a message not yet seen waits, and its Maildir++
// subfolder ".Sub".
struct Place {
    const char* mailbox;
    const char* folder;
    const char* flags;
};
constexpr Place kPlaces[] = {{"INBOX", "cur", "FS"}, {"INBOX", "new", ""},   {"INBOX", "cur", "S"},
                             {"Sub", "cur", "S"},    {"INBOX", "cur", "RS"}, {"INBOX", "cur", ""},
                             {"Sub", "cur", "DFS"},  {"INBOX", "cur", "ST"}};

class FilvexMimeDovecotTest : public cli_testing::CliTest {
  protected:
    std::string MaildirOf(const std::string& mailbox) const {
        return temp.path() + "/store/Maildir" + (mailbox == "INBOX" ? "" : "/." + mailbox);
    }

    // Every message file of a mailbox as it lies now, by Message-ID.
    std::map<std::string, std::vector<MailFile>> OnDisk(const std::string& mailbox) const {
        std::map<std::string, std::vector<MailFile>> files;
        for (const char* folder : {"cur", "new"}) {
            for (const auto& entry : fs::directory_iterator(MaildirOf(mailbox) + "/" + folder)) {
                const std::string name = entry.path().filename().string();
                std::ifstream file(entry.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << file.rdbuf();
                const std::size_t info = name.find(":2,");
                std::string flags = info == std::string::npos ? "" : name.substr(info + 3);
                files[FieldOf(bytes.str(), "Message-ID")].push_back({flags, bytes.str()});
            }
        }
        return files;
    }

    // Dovecot's imap process over standard input and output with `commands` (tagged here), as
    // the user whose mail it is: preauthenticated, no login, reading only the configuration
    // written in the test's folder. Its responses; each command is checked to have ended OK.
    std::string Imap(const std::vector<std::string>& commands) {
        std::string input;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            input += "t" + std::to_string(i) + " " + commands[i] + "\r\n";
        }
        const std::string command = "exec env -i USER=mailuser HOME='" + temp.path() + "/home' " +
                                    asUser + " " + kDovecotImap + " -c '" + temp.path() +
                                    "/dovecot.conf' 2>>'" + temp.path() + "/dovecot.log'";
        // Pipes, not files: the process waits on its standard input and output with epoll,
        // which takes no regular file.
        int toImap[2];
        int fromImap[2];
        if (::pipe(toImap) != 0 || ::pipe(fromImap) != 0) {
            ADD_FAILURE() << "no pipes";
            return "";
        }
        // A few commands, waiting in the pipe before the process starts (no write can then meet
        // a process gone).
        if (input.size() >= 65536) {
            ADD_FAILURE() << "more commands than a pipe holds";
            return "";
        }
        for (std::size_t at = 0; at < input.size();) {
            const ssize_t written = ::write(toImap[1], input.data() + at, input.size() - at);
            if (written <= 0) {
                break;
            }
            at += static_cast<std::size_t>(written);
        }
        const pid_t imap = ::fork();
        if (imap == 0) {
            ::dup2(toImap[0], 0);
            ::dup2(fromImap[1], 1);
            for (int fd : {toImap[0], toImap[1], fromImap[0], fromImap[1]}) {
                ::close(fd);
            }
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toImap[0]);
        ::close(fromImap[1]);
        // The logout goes only once every command is answered: Dovecot runs commands side by
        // side, and a logout among them ends those still running unanswered. Standard input
        // stays open until the logout is answered: at its end the process stops even with
        // answers still to write.
        std::string responses;
        char block[65536];
        bool open = true;
        bool loggingOut = false;
        // The tags not answered yet, looked for in what came since the last look (a tag line cut
        // between two reads is found whole in the next).
        std::set<std::string> waiting;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            waiting.insert("t" + std::to_string(i));
        }
        std::size_t looked = 0;
        const auto answered = [&] {
            for (std::size_t at = responses.find("\r\nt", looked); at != std::string::npos;
                 at = responses.find("\r\nt", at + 1)) {
                const std::size_t space = responses.find(' ', at + 2);
                if (space == std::string::npos) {
                    break;
                }
                waiting.erase(responses.substr(at + 2, space - at - 2));
            }
            looked = responses.size() < 16 ? 0 : responses.size() - 16;
            return waiting.empty();
        };
        for (ssize_t count; (count = ::read(fromImap[0], block, sizeof(block))) > 0;) {
            responses.append(block, static_cast<std::size_t>(count));
            if (!loggingOut && answered()) {
                const std::string logout = "z LOGOUT\r\n";
                loggingOut = ::write(toImap[1], logout.data(), logout.size()) ==
                             static_cast<ssize_t>(logout.size());
            }
            if (open && loggingOut && responses.find("\r\nz OK ", looked) != std::string::npos) {
                ::close(toImap[1]);
                open = false;
            }
        }
        if (open) {
            ::close(toImap[1]);
        }
        ::close(fromImap[0]);
        int status = -1;
        ::waitpid(imap, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n"
                                                                   << temp.ReadFile("dovecot.log");
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_NE(responses.find("\r\nt" + std::to_string(i) + " OK "), std::string::npos)
                << commands[i] << "\n"
                << responses.substr(0, 2000);
        }
        return responses;
    }

    // A mailbox as an IMAP client opening it sees it: every message with its flags, size,
    // Message-ID, structure and bytes, and the header of each leaf part.
    std::map<std::string, Fetched> Read(const std::string& mailbox) {
        std::map<std::string, Fetched> messages = FetchResponses(
            Imap({"SELECT " + mailbox, "UID FETCH 1:* (FLAGS RFC822.SIZE BODYSTRUCTURE "
                                       "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)] BODY.PEEK[])"}));
        std::vector<std::string> parts{"EXAMINE " + mailbox};
        for (const auto& [uid, message] : messages) {
            std::string sections;
            for (const Leaf& leaf : message.leaves) {
                sections += " BODY.PEEK[" + HeaderSection(leaf) + "]";
            }
            parts.push_back("UID FETCH " + uid + " (" + sections.substr(1) + ")");
        }
        for (const auto& [uid, message] : FetchResponses(Imap(parts))) {
            messages[uid].sections = message.sections;
        }
        return messages;
    }

    // Each message of `mailbox` once, with the flags it was given, and the bytes of its file.
    void ExpectEveryMessageOnce(const std::map<std::string, Fetched>& seen,
                                const std::map<std::string, MailFile>& expected,
                                const std::string& mailbox) {
        SCOPED_TRACE(mailbox);
        EXPECT_EQ(seen.size(), expected.size()) << "messages Dovecot lists";
        const std::map<std::string, std::vector<MailFile>> files = OnDisk(mailbox);
        std::map<std::string, int> times;
        for (const auto& [uid, message] : seen) {
            ++times[message.messageId];
            const auto wanted = expected.find(message.messageId);
            if (wanted == expected.end()) {
                ADD_FAILURE() << "a message nobody put there: " << message.messageId;
                continue;
            }
            EXPECT_EQ(message.flags, wanted->second.flags) << message.messageId;
            const auto file = files.find(message.messageId);
            if (file == files.end() || file->second.size() != 1) {
                ADD_FAILURE() << (file == files.end() ? 0 : file->second.size()) << " files of "
                              << message.messageId;
                continue;
            }
            EXPECT_EQ(file->second[0].flags, wanted->second.flags) << message.messageId;
            EXPECT_TRUE(message.bytes == WithCrLf(file->second[0].bytes))
                << message.messageId << ": Dovecot serves other bytes than its file's";
            EXPECT_EQ(message.size, message.bytes.size()) << message.messageId;
        }
        for (const auto& [id, count] : times) {
            EXPECT_EQ(count, 1) << "Dovecot lists " << id << " " << count << " times";
        }
    }

    std::string asUser;
};

// Corpus messages in a Maildir's cur/ and new/ and in a Maildir++ subfolder, read by Dovecot
// before the detach (its index and list of names then hold the old names), detached, read again,
// reattached and read once more.
TEST_F(FilvexMimeDovecotTest, DovecotReadsEveryDetachedAndReattachedMessageOnceWithItsFlags) {
    ASSERT_TRUE(fs::exists(kDovecotImap))
        << "Dovecot's imap process " << kDovecotImap
        << " is missing: install dovecot-imapd (scripts/setup does)";
    const std::string corpus = std::string(FILVEX_SHARED_DIR) + "/corpus/mime";
    if (!fs::exists(corpus + "/manifest.json")) {
        GTEST_SKIP() << "needs the shared MIME corpus, not found in " << corpus;
    }

    // Messages told apart by their Message-ID: the corpus files that have one of their own.
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() == ".eml") {
            sources.push_back(entry.path());
        }
    }
    std::sort(sources.begin(), sources.end());
    std::map<std::string, std::map<std::string, MailFile>> expected; // mailbox, Message-ID
    std::map<std::string, bool> taken;
    std::size_t placed = 0;
    for (const fs::path& source : sources) {
        std::ifstream file(source, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::string id = FieldOf(bytes.str(), "Message-ID");
        if (id.empty() || taken[id]) {
            continue;
        }
        taken[id] = true;
        const Place& place = kPlaces[placed % std::size(kPlaces)];
        const std::string name =
            std::to_string(1700000000 + placed) + ".M" + std::to_string(placed) + "P1.host" +
            (std::string(place.folder) == "new" ? std::string() : std::string(":2,") + place.flags);
        temp.WriteFile("store/Maildir" +
                           (std::string(place.mailbox) == "INBOX"
                                ? std::string()
                                : "/." + std::string(place.mailbox)) +
                           "/" + place.folder + "/" + name,
                       bytes.str());
        expected[place.mailbox][id] = {place.flags, bytes.str()};
        ++placed;
    }
    ASSERT_GE(placed, std::size(kPlaces));
    for (const char* folder : {"/cur", "/new", "/tmp", "/.Sub/cur", "/.Sub/new", "/.Sub/tmp"}) {
        fs::create_directories(temp.path() + "/store/Maildir" + folder);
    }
    temp.WriteFile("dovecot.conf", "mail_location = maildir:" + temp.path() + "/store/Maildir\n");
    // Dovecot gives no mail process root's privileges (its first_valid_uid and "Mail access not
    // allowed for root"); the mail's owner is an ordinary user, who runs filvex and Dovecot both.
    const std::optional<std::string> prefix = AsUnprivilegedUser();
    ASSERT_TRUE(prefix) << "running as root, and no way to run Dovecot and filvex as an "
                           "unprivileged user (setpriv --reuid) was found";
    asUser = *prefix;

    // Dovecot has seen the mail under its first names; a look, with new/ left as it is.
    for (const auto& [mailbox, messages] : expected) {
        const std::string look = Imap({"EXAMINE " + mailbox});
        EXPECT_NE(look.find("* " + std::to_string(messages.size()) + " EXISTS"), std::string::npos)
            << look.substr(0, 2000);
    }

    const RunResult save =
        Filvex("save --folder '" + temp.path() + "/out' --remove --links --recursive --yes Maildir",
               asUser);
    ASSERT_EQ(save.status, 0) << save.out << save.err;
    std::size_t stubs = 0;
    for (const auto& [mailbox, messages] : expected) {
        const std::map<std::string, Fetched> seen = Read(mailbox);
        ExpectEveryMessageOnce(seen, messages, mailbox);
        for (const auto& [uid, message] : seen) {
            SCOPED_TRACE(message.messageId);
            std::size_t shown = 0;
            for (const Leaf& leaf : message.leaves) {
                const auto section = message.sections.find("BODY[" + HeaderSection(leaf) + "]");
                if (section == message.sections.end()) {
                    ADD_FAILURE() << "no header of part " << leaf.number;
                    continue;
                }
                const std::string& header = section->second;
                const std::string record = FieldOf(header, embedded::kDetachedHeader);
                if (record.empty()) {
                    continue;
                }
                ++shown;
                const std::optional<embedded::DetachedPart> part =
                    embedded::ParseDetachedHeader(record);
                ASSERT_TRUE(part) << record;
                EXPECT_EQ(leaf.disposition, "attachment") << leaf.number;
                EXPECT_EQ(FileNameOf(leaf), part->fileName) << leaf.number;
                // The link a mail client follows names the saved file.
                const std::optional<std::string> saved =
                    embedded::PathOfFileUrl(FieldOf(header, embedded::kExternalUrlHeader));
                ASSERT_TRUE(saved) << header;
                EXPECT_TRUE(fs::exists(*saved)) << *saved;
            }
            // Every stub in the bytes is a part of its own to Dovecot.
            const std::string field = std::string("\n") + embedded::kDetachedHeader + ":";
            std::size_t written = 0;
            for (std::size_t at = message.bytes.find(field); at != std::string::npos;
                 at = message.bytes.find(field, at + 1)) {
                ++written;
            }
            EXPECT_EQ(shown, written);
            stubs += shown;
        }
    }
    EXPECT_GT(stubs, 0u);

    const RunResult reattach = Filvex("reattach --recursive --yes Maildir", asUser);
    ASSERT_EQ(reattach.status, 0) << reattach.out << reattach.err;
    for (const auto& [mailbox, messages] : expected) {
        const std::map<std::string, Fetched> seen = Read(mailbox);
        ExpectEveryMessageOnce(seen, messages, mailbox);
        for (const auto& [uid, message] : seen) {
            EXPECT_TRUE(message.bytes == WithCrLf(messages.at(message.messageId).bytes))
                << message.messageId << " did not come back as it was";
        }
    }
    std::cout << "  Dovecot read " << placed << " messages, " << stubs << " stubs\n";
}

} // namespace
