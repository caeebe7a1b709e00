// The run totals: what a run of the module did, told from the run itself as the platform saw
// it: the files it wrote and their bytes, the attachments it passed over and why, those the
// module kept in their messages and why (in the module's own words, its debug output), the steps
// that failed although the module went on (a command not started, an archive entry not
// unzipped), and the reason in words of the last failure, for a stop. Files other programs
// write, and files the run only began, are not counted. Also the line and JSON that say them.
#pragma once

#include "cli/json_text.h"
#include "platform/embedded/trace/run_watch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

class RunTotals final : public embedded::RunWatcher {
  public:
    // `say` gets each warning line as it happens; `excluded` are native paths whose rewrites
    // are no saved files (the selected messages themselves).
    RunTotals(std::function<void(const std::string&)> say, std::set<std::string> excluded);
    ~RunTotals() override;
    RunTotals(const RunTotals&) = delete;
    RunTotals& operator=(const RunTotals&) = delete;

    // The name filter in force: an attachment left out by it is said to be.
    void SetNameFilter(const std::string& filter) { nameFilter = filter; }
    // The module's debug output that begins with `start` says an attachment it kept in its
    // message: it is counted. All of its debug output is said.
    void CountKeptBy(const std::string& start) { keptStart = start; }
    // A new message begins (`name` as the user named it); the one before is settled.
    void MessageBegins(const std::string& name);
    // The run is over: what is still open is settled, archives unzipped are checked.
    void RunEnds();
    // The message the run stopped at is not settled: its open attachment was not passed over.
    void RunStopped();

    std::uint64_t Files() const { return written.size(); }
    // Kept as the files come and go: the progress bar asks for it at every step.
    std::uint64_t Bytes() const { return writtenBytes; }
    std::uint64_t PassedOver() const { return passedOver; }
    std::uint64_t Kept() const { return kept; }
    std::uint64_t FailedSteps() const { return failedSteps; }
    // The last failure the platform saw in the current message, in words; empty if none.
    const std::string& LastFailure() const { return lastFailure; }

    void FileWritten(const std::string& nativePath) override;
    void FileWrittenOfSize(const std::string& nativePath, std::uint64_t size) override;
    void FileRemoved(const std::string& nativePath) override;
    void FileMoved(const std::string& from, const std::string& to) override;
    void ArchiveRead(const std::string& nativePath) override;
    void AttachmentOpened(const embedded::OpenedAttachment& attachment) override;
    void LaunchFailed(const std::string& file, const std::string& parameters, int code) override;
    void DebugOutput(const std::string& text) override;
    void CallFailed(const std::string& operation, const std::string& object,
                    const std::string& reason) override;

  private:
    void SettleAttachment();
    void SetWritten(const std::string& path, std::uint64_t bytes);
    void ForgetWritten(std::map<std::string, std::uint64_t>::iterator found);
    void CheckUnzipped(const std::string& archive);

    std::function<void(const std::string&)> say;
    std::set<std::string> excluded;
    std::map<std::string, std::uint64_t> written;
    std::uint64_t writtenBytes = 0;
    std::vector<std::string> archivesRead;
    std::string message;
    std::string nameFilter;
    // The attachment by value opened last, until a file is written for it.
    std::optional<embedded::OpenedAttachment> open;
    bool openGotFile = false;
    std::uint64_t passedOver = 0;
    std::string keptStart;
    std::uint64_t kept = 0;
    std::uint64_t failedSteps = 0;
    std::string lastFailure;
};

// The module's sentence for an attachment it kept in its message, up to its first insert: what
// RunTotals::CountKeptBy is given.
std::string KeptSentenceStart(HINSTANCE module);

// "1.5 KiB": bytes in the binary units users read.
std::string HumanBytes(std::uint64_t bytes);

// The last line of a run: "2 of 2 messages, 3 files, 5.5 KiB (5645 bytes) in 0.01 s", with
// ", 1 passed over", ", 1 kept in its message" and ", 1 failed steps" when there were any.
std::string RunTotalsLine(std::size_t done, std::size_t selected, const RunTotals& totals,
                          double seconds);
// The same as the first fields of a JSON object: messages, selected, files, bytes,
// passed_over, kept, failed_steps, seconds; the command adds its own after them.
JsonObject RunTotalsJson(std::size_t done, std::size_t selected, const RunTotals& totals,
                         double seconds);

} // namespace cli
