// The module loaded in a mail client of the embedded platform, for one test: its own drive C:
// with the target folder C:\Mail\, registry files, time zone, the scripted user, a
// store and the client window around the extension object.
#pragma once

#include "host/extension_entry.h"
#include "options/command_options.h"
#include "platform/embedded/client/extension_host.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/ui/menu_table.h"
#include "platform/embedded/store/message_store.h"
#include "platform/win32_ui.h"
#include "platform/win32_windows.h"
#include "tests/support/drive_test.h"
#include "tests/support/loaded_module.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_user.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace host_testing {

class HostTest : public testing_support::DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        environment.Enter(temp.path());
        session.Reset(store.OpenSession());
        host = std::make_unique<embedded::ExtensionHost>(session.Get());
    }
    void TearDown() override {
        host.reset();
        ReleaseCommandOptions();
        DriveTest::TearDown();
    }

    // The options key of the user in export format, with `values` as its lines.
    void WriteUserOptions(const std::string& values) const {
        temp.WriteFile("user.reg", "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n" +
                                       values + "\n");
    }

    testing_support::Sandbox environment;
    testing_support::LoadedModule module;
    testing_support::ScriptedUser user;
    embedded::MessageStore store;
    ComPtr<IMAPISession> session;
    std::unique_ptr<embedded::ExtensionHost> host;
};

// A dialog opens centred over the window that owns it (to the pixel that halving leaves).
inline void ExpectCentredOverOwner(HWND dialog) {
    RECT box{};
    RECT owner{};
    ASSERT_TRUE(GetWindowRect(dialog, &box));
    ASSERT_NE(GetParent(dialog), nullptr);
    ASSERT_TRUE(GetWindowRect(GetParent(dialog), &owner));
    EXPECT_NEAR(box.left + box.right, owner.left + owner.right, 1);
    EXPECT_NEAR(box.top + box.bottom, owner.top + owner.bottom, 1);
}

} // namespace host_testing
