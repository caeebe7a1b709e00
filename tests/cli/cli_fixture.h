// The filvex binary run as a user runs it, from the store folder of a test's own sandbox:
// the shared fixture of the command-line client's tests.
#pragma once

#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/message_store.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli_testing {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    long peakKilobytes = 0; // the most memory the run held at once (resident)
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment.Enter(temp.path());
        std::filesystem::create_directories(temp.path() + "/store/Inbox");
    }

    void WriteMessage(const std::string& relative, const embedded::MessageDraft& draft) {
        embedded::MessageData data = draft.Data();
        ASSERT_EQ(embedded::SaveMsgFile(data, temp.path() + "/store/" + relative), S_OK);
    }

    // filvex with `arguments` (through the shell) in the store folder, no terminal attached;
    // `prefix` runs it through another program first (another user's privileges).
    RunResult Filvex(const std::string& arguments, const std::string& prefix = "") {
        const std::string command = "cd '" + temp.path() + "/store' && " + prefix + " '" +
                                    FILVEX_CLI "' " + arguments + " >'" + temp.path() +
                                    "/stdout' 2>'" + temp.path() + "/stderr' </dev/null";
        RunResult run;
        // Through wait4 rather than system(), for the peak memory of the shell's child too.
        const pid_t shell = ::fork();
        if (shell == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int raw = -1;
        struct rusage usage {};
        if (shell > 0 && ::wait4(shell, &raw, 0, &usage) == shell) {
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            run.peakKilobytes = usage.ru_maxrss;
        }
        run.out = temp.ReadFile("stdout");
        run.err = temp.ReadFile("stderr");
        return run;
    }

    // The command prefix that runs a program as an unprivileged user ("nobody") who owns the
    // test's folder; empty when the test does not run as root. Nothing when privileges cannot
    // be dropped. The files the test makes later stay root's unless it hands them over too.
    std::optional<std::string> AsUnprivilegedUser() const {
        if (::geteuid() != 0) {
            return std::string();
        }
        const std::string prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        if (std::system((prefix + " true 2>/dev/null").c_str()) != 0) {
            return std::nullopt;
        }
        const std::string handOver = "chown -R 65534:65534 '" + temp.path() + "'";
        if (std::system(handOver.c_str()) != 0) {
            return std::nullopt;
        }
        return prefix;
    }

    // The administrator's registry file handed to root with `mode`, for filvex run as an
    // unprivileged user through the prefix put in `asUser`; `denied` ("read", "write") is
    // checked to be denied to that user. Its path, or nothing when that cannot be set up: the
    // test is then skipped or failed, and returns.
    std::string MachineFileOfRoot(mode_t mode, const std::string& denied, std::string& asUser) {
        std::string path;
        HandMachineFileToRoot(mode, denied, asUser, path);
        return path;
    }

    testing_support::TempFolder temp;
    testing_support::Sandbox environment;

  private:
    // A function of its own, as the test's skip and assertions return from it.
    void HandMachineFileToRoot(mode_t mode, const std::string& denied, std::string& asUser,
                               std::string& path) {
        const std::optional<std::string> prefix = AsUnprivilegedUser();
        if (!prefix) {
            GTEST_SKIP() << "running as root, and no way to run filvex as an unprivileged user "
                            "(setpriv --reuid) was found";
        }
        const std::string machine = temp.path() + "/" + testing_support::kMachineRegistryFile;
        ASSERT_EQ(::chown(machine.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(machine.c_str(), mode), 0);
        const std::string test = denied == "read" ? "-r" : "-w";
        ASSERT_NE(std::system((*prefix + " test " + test + " '" + machine + "'").c_str()), 0)
            << "the user can still " << denied << " the machine file";
        asUser = *prefix;
        path = machine;
    }
};

} // namespace cli_testing
