// The run totals, told from the platform's watch of the run, and the line that says them.
#include "cli/run_totals.h"

#include "platform/embedded/files/native_paths.h"
#include "platform/mapi_types.h"
#include "platform/shell_execute.h"
#include "platform/win32_files.h"
#include "platform/win32_ui.h"
#include "resources/resource_ids.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace cli {
namespace {

std::string Normal(const std::string& nativePath) {
    return std::filesystem::path(nativePath).lexically_normal().string();
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The reason why an attachment that was not stored by value got no file.
std::string MethodName(LONG method) {
    switch (static_cast<ULONG>(method)) {
    case ATTACH_BY_REFERENCE:
    case ATTACH_BY_REF_RESOLVE:
    case ATTACH_BY_REF_ONLY:
        return "it is a link to a file (by reference), which is not saved";
    case ATTACH_OLE:
        return "it is an OLE object, which is not saved";
    default:
        return "its attachment method " + std::to_string(method) + " is not one that is saved";
    }
}

// Turns the small ShellExecute error codes into words; any other code is shown as its number.
std::string LaunchProblem(int code) {
    switch (code) {
    case SE_ERR_FNF:
        return "the program was not found";
    case SE_ERR_PNF:
        return "the program's folder was not found";
    case SE_ERR_ACCESSDENIED:
        return "access to the program was denied";
    case SE_ERR_OOM:
        return "there was not enough memory";
    case SE_ERR_NOASSOC:
        return "no program opens such a file";
    default:
        return "error " + std::to_string(code);
    }
}

// Splits on both kinds of slash and reports whether any element is exactly "..": "a/../b" climbs
// out, while "a..b/c" and "..x" do not. The loop runs one step past the end so that the last
// element is also checked.
bool ClimbsOut(const std::string& name) {
    std::string element;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (element == "..") {
                return true;
            }
            element.clear();
        } else {
            element.push_back(name[i]);
        }
    }
    return false;
}

} // namespace

// The excluded paths are normalised like every reported path, so the lookups in FileWritten match.
// SetWritchtet hands this object to the platform as its watcher until the destructor unregisters
// it, so it must outlive the run.
RunTotals::RunTotals(std::function<void(const std::string&)> say, std::set<std::string> excluded)
    : say(std::move(say)) {
    for (const std::string& path : excluded) {
        this->excluded.insert(Normal(path));
    }
    embedded::SetRunWatcher(this);
}

RunTotals::~RunTotals() {
    embedded::SetRunWatcher(nullptr);
}

// Replaces the path's old size in the total instead of adding to it: a file rewritten from 100 to
// 150 bytes raises writtenBytes by 50. A new path enters at 0 through operator[].
void RunTotals::SetWritten(const std::string& path, std::uint64_t bytes) {
    std::uint64_t& size = written[path];
    writtenBytes = writtenBytes - size + bytes;
    size = bytes;
}

// `found` must be an iterator into `written`; its bytes leave the total before the entry is
// erased.
void RunTotals::ForgetWritten(std::map<std::string, std::uint64_t>::iterator found) {
    writtenBytes -= found->second;
    written.erase(found);
}

// The open attachment is settled first, so it is reported under the previous message's name, and
// that message's last failure is not carried over.
void RunTotals::MessageBegins(const std::string& name) {
    SettleAttachment();
    message = name;
    lastFailure.clear();
}

// Archives are checked only at the very end, so entries that were written at any point of the run
// count as unzipped.
void RunTotals::RunEnds() {
    SettleAttachment();
    for (const std::string& archive : archivesRead) {
        CheckUnzipped(archive);
    }
    archivesRead.clear();
}

// Drops the open attachment without settling it, so a stopped run does not report it as passed
// over.
void RunTotals::RunStopped() {
    open.reset();
}

// Skips excluded paths, and anything that stat cannot find or that is not a regular file. A
// counted write marks the open attachment as having got its file.
void RunTotals::FileWritten(const std::string& nativePath) {
    const std::string path = Normal(nativePath);
    if (excluded.count(path) != 0) {
        return;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    SetWritten(path, static_cast<std::uint64_t>(status.st_size));
    openGotFile = true;
}

// Like FileWritten, but trusts the given size instead of calling stat.
void RunTotals::FileWrittenOfSize(const std::string& nativePath, std::uint64_t size) {
    const std::string path = Normal(nativePath);
    if (excluded.count(path) != 0) {
        return;
    }
    SetWritten(path, size);
    openGotFile = true;
}

void RunTotals::FileRemoved(const std::string& nativePath) {
    auto found = written.find(Normal(nativePath));
    if (found != written.end()) {
        ForgetWritten(found);
    }
}

// Only a counted file is followed: its bytes move to the new path and replace any size that path
// had. Moving an uncounted file adds nothing.
void RunTotals::FileMoved(const std::string& from, const std::string& to) {
    auto found = written.find(Normal(from));
    if (found != written.end()) {
        const std::uint64_t bytes = found->second;
        ForgetWritten(found);
        SetWritten(Normal(to), bytes);
    }
}

// Keeps each archive once, in the order it was first read, for the check in RunEnds.
void RunTotals::ArchiveRead(const std::string& nativePath) {
    const std::string path = Normal(nativePath);
    if (std::find(archivesRead.begin(), archivesRead.end(), path) == archivesRead.end()) {
        archivesRead.push_back(path);
    }
}

// The attachment before is settled first. An embedded message is not tracked, so nothing stays
// open while it is saved.
void RunTotals::AttachmentOpened(const embedded::OpenedAttachment& attachment) {
    SettleAttachment();
    // An embedded message is saved, or not, after its own attachments: it is not followed.
    if (static_cast<ULONG>(attachment.method) != ATTACH_EMBEDDED_MSG) {
        open = attachment;
        openGotFile = false;
    }
}

void RunTotals::LaunchFailed(const std::string& file, const std::string& parameters, int code) {
    // Each failed launch counts as a failed step and is said at once; the run goes on.
    ++failedSteps;
    // The saved file as the user knows it: its native path, not the module's quoted one.
    std::string saved = parameters;
    // Strips quotes only when they wrap the whole parameter string, so "a.pdf" in quotes becomes
    // a.pdf. A path that cannot be made native is shown as it is.
    if (saved.size() >= 2 && saved.front() == '"' && saved.back() == '"') {
        saved = saved.substr(1, saved.size() - 2);
    }
    saved = embedded::ToNativePath(saved).value_or(saved);
    say("the command \"" + file + "\" was not started for " + saved + ": " + LaunchProblem(code) +
        " (--exec takes a program, not a command line)");
}

void RunTotals::CallFailed(const std::string& operation, const std::string& object,
                           const std::string& reason) {
    (void)operation;
    // Only the object and the reason are kept, and each new failure overwrites the last.
    // CheckUnzipped gives it as the reason an entry is missing.
    lastFailure = object + ": " + reason;
}

void RunTotals::DebugOutput(const std::string& text) {
    // With an empty keptStart nothing is counted. Every line is said, prefixed with the current
    // message's name once a message has begun.
    if (!keptStart.empty() && text.compare(0, keptStart.size(), keptStart) == 0) {
        ++kept;
    }
    say(message.empty() ? text : message + ": " + text);
}

// An attachment that got no file is reported as passed over, with the first reason that fits: not
// stored by value, no file name, a name that does not contain the filter text (compared without
// regard to case), or else no usable name left.
void RunTotals::SettleAttachment() {
    if (!open) {
        return;
    }
    const embedded::OpenedAttachment attachment = *open;
    // `open` is cleared before any return, so each attachment is settled at most once.
    open.reset();
    if (openGotFile) {
        return;
    }
    // The name shown is the long file name, then the short one, then the display name; all three
    // may be empty, and then no name is quoted.
    const std::string name = !attachment.longFileName.empty() ? attachment.longFileName
                             : !attachment.fileName.empty()   ? attachment.fileName
                                                              : attachment.displayName;
    std::string why;
    if (static_cast<ULONG>(attachment.method) != ATTACH_BY_VALUE) {
        why = MethodName(attachment.method);
    } else if (attachment.longFileName.empty() && attachment.fileName.empty()) {
        why = "it has no file name";
    } else if (!nameFilter.empty() && Lower(name).find(Lower(nameFilter)) == std::string::npos) {
        why = "its name does not contain the filter text \"" + nameFilter + "\"";
    } else {
        why = "its name has nothing left that a file can be named";
    }
    ++passedOver;
    say("passed over an attachment" + (name.empty() ? std::string() : " \"" + name + "\"") +
        " of " + message + ": " + why);
}

namespace {

// The fixed part of an entry's record in an archive's directory, before its name, extra field
// and comment.
constexpr ZPOS64_T kDirectoryRecordSize = 46;

// Whether the directory holds a record after the last entry its end record counts (the
// current one, or none when it counts none).
bool DirectoryGoesOn(unzFile file, bool countsNone) {
    if (countsNone) {
        // When the end record counts no entries, any first entry at all means the directory goes
        // on.
        return unzGoToFirstFile(file) == UNZ_OK;
    }
    unz_file_info64 last{};
    if (unzGetCurrentFileInfo64(file, &last, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return false;
    }
    // The next record would start after the current record's 46 fixed bytes and its three variable
    // fields; unzSetOffset64 succeeds only if a record can be read there.
    const ZPOS64_T next = unzGetOffset64(file) + kDirectoryRecordSize + last.size_filename +
                          last.size_file_extra + last.size_file_comment;
    return unzSetOffset64(file, next) == UNZ_OK;
}

} // namespace

void RunTotals::CheckUnzipped(const std::string& archive) {
    std::error_code gone;
    // The error_code overload returns false instead of throwing when the path is missing or
    // unreadable.
    if (!std::filesystem::is_regular_file(archive, gone)) {
        return; // gone since: the unzip had nothing to give
    }
    unzFile file = unzOpen64(archive.c_str());
    if (file == nullptr) {
        ++failedSteps;
        say("the archive " + archive +
            " was not unzipped: it cannot be read (it is no zip archive, or its end is cut off "
            "or damaged)");
        return;
    }
    // Entries are looked for beside the archive: "hills/view.txt" in C:\out\photos.zip is expected
    // as C:\out\hills\view.txt among the written files.
    const std::string folder = std::filesystem::path(archive).parent_path().string();
    bool stoppedBefore = false;
    unz_global_info64 global{};
    // If the global info cannot be read, countsNone is false and the walk goes ahead. With a count
    // of zero, the walk starts already at its end, so that DirectoryGoesOn alone checks for
    // entries anyway.
    const bool countsNone = unzGetGlobalInfo64(file, &global) == UNZ_OK && global.number_entry == 0;
    int status = countsNone ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(file);
    for (; status == UNZ_OK; status = unzGoToNextFile(file)) {
        char name[1024];
        unz_file_info64 info{};
        status = unzGetCurrentFileInfo64(file, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (status != UNZ_OK) {
            break;
        }
        std::string entry = name;
        // Folder entries, whose names end in a slash, and empty names give no file, so they are
        // skipped.
        if (entry.empty() || entry.back() == '/' || entry.back() == '\\') {
            continue;
        }
        std::string relative = entry;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const std::string target = Normal(folder + "/" + relative);
        if (written.count(target) != 0) {
            continue;
        }
        std::string why;
        // Once one entry is missing, every later missing entry is blamed on that stop.
        if (stoppedBefore) {
            why = "unzipping stopped at an earlier entry";
        } else if (ClimbsOut(entry)) {
            why = "its name leads out of the folder";
        } else if (folder.size() + 1 + entry.size() >= MAX_PATH) {
            why = "its path would be too long";
        } else if (!lastFailure.empty()) {
            why = lastFailure;
        } else {
            why = "it could not be read or written whole";
        }
        stoppedBefore = true;
        ++failedSteps;
        say("an entry \"" + entry + "\" of " + archive + " was not unzipped: " + why);
    }
    // The entries the directory holds are the archive's whole only when its walk ends where
    // the end record says it does.
    std::string whole;
    // The walk ends on UNZ_END_OF_LIST_OF_FILE only when it ran normally to the counted end; any
    // other status means a record could not be read.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        whole = "its directory is damaged, or holds fewer entries than its end record counts";
    } else if (DirectoryGoesOn(file, countsNone)) {
        whole = "its directory holds more entries than its end record counts";
    }
    if (!whole.empty()) {
        ++failedSteps;
        say("the archive " + archive + " was not unzipped whole: " + whole);
    }
    unzClose(file);
}

std::string KeptSentenceStart(HINSTANCE module) {
    // The buffer starts empty, so a string that cannot be loaded gives an empty start, and
    // CountKeptBy then counts nothing. A sentence with no '%' is returned whole.
    char text[512] = "";
    LoadStringA(module, resource_ids::kAttachmentKept, text, sizeof text);
    const std::string sentence = text;
    return sentence.substr(0, sentence.find('%'));
}

std::string HumanBytes(std::uint64_t bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at TiB, so larger sizes are shown as many TiB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string RunTotalsLine(std::size_t done, std::size_t selected, const RunTotals& totals,
                          double seconds) {
    // The exact count beside the rounded one, where the two differ.
    const std::string bytes =
        totals.Bytes() < 1024
            ? HumanBytes(totals.Bytes())
            : HumanBytes(totals.Bytes()) + " (" + std::to_string(totals.Bytes()) + " bytes)";
    char line[256];
    std::snprintf(line, sizeof line, "%zu of %zu messages, %llu files, %s in %.2f s", done,
                  selected, static_cast<unsigned long long>(totals.Files()), bytes.c_str(),
                  seconds);
    std::string text = line;
    // The optional parts are added only when they are non-zero, always in the order passed over,
    // kept, failed steps.
    if (totals.PassedOver() > 0) {
        text += ", " + std::to_string(totals.PassedOver()) + " passed over";
    }
    if (totals.Kept() > 0) {
        text += ", " + std::to_string(totals.Kept()) +
                (totals.Kept() == 1 ? " kept in its message" : " kept in their messages");
    }
    if (totals.FailedSteps() > 0) {
        text += ", " + std::to_string(totals.FailedSteps()) + " failed steps";
    }
    return text;
}

JsonObject RunTotalsJson(std::size_t done, std::size_t selected, const RunTotals& totals,
                         double seconds) {
    JsonObject json;
    json.Number("messages", static_cast<std::uint64_t>(done))
        .Number("selected", static_cast<std::uint64_t>(selected))
        .Number("files", totals.Files())
        .Number("bytes", totals.Bytes())
        .Number("passed_over", totals.PassedOver())
        .Number("kept", totals.Kept())
        .Number("failed_steps", totals.FailedSteps())
        .Number("seconds", seconds);
    return json;
}

} // namespace cli
