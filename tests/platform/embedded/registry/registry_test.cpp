// The registry of the embedded platform: keys and values kept in the registry files of the
// user and the administrator, written whole, read back as other tools write them.
#include "platform/embedded/registry/expected_types.h"
#include "platform/embedded/registry/registry_file.h"
#include "platform/embedded/registry/registry_text.h"
#include "platform/embedded/trace/call_log.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/win32_registry.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Key path, relative to a root, on which every test here works; the lookups below also find it
// when written in other letter cases.
constexpr const char* OptionsKey = "SOFTWARE\\Morvane\\Filvex\\Options";

// Fixture whose files live under its temp folder: SetUp points the user's and the administrator's
// registry files there, so no test touches files outside it.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears the call log and any pending injected faults, so the CallsOf counts and
        // FailNthCall numbering start from zero in each test.
        embedded::ResetPlatformTrace();
        environment.Enter(temp.path());
        // Files in folders not made yet: the first write makes them.
        environment.Set("FILVEX_USER_REGISTRY", UserFile());
        // The administrator's file is never written by SetUp; tests that need it write it with
        // temp.WriteFile.
        environment.Set("FILVEX_MACHINE_REGISTRY", temp.path() + "/etc/machine.reg");
    }
    // Reset again so that a fault armed but never triggered cannot reach a later test.
    void TearDown() override { embedded::ResetPlatformTrace(); }

    // Same path as the FILVEX_USER_REGISTRY variable holds, so tests can chmod or check it
    // directly.
    std::string UserFile() const { return temp.path() + "/config/filvex/user.reg"; }

    // The options key created under the user's root, with its values written.
    void WriteOptions() {
        HKEY key = nullptr;
        DWORD disposition = 0;
        // Creating the full path also creates each missing ancestor key, and each of them shows up
        // as an empty section in the file checked by ValuesRoundTripThroughTheFile.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                  &disposition),
                  ERROR_SUCCESS);
        // The key must not exist yet, so this holds only while the user's file starts absent, as
        // SetUp leaves it.
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        // Tests read this value back as dword:0000000a in the file, and as 10 through a query.
        const DWORD ten = 10;
        EXPECT_EQ(RegSetValueExA(key, "SFN", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ten),
                                 sizeof ten),
                  ERROR_SUCCESS);
        // Holds both characters the file format escapes, a backslash and a double quote; sizeof
        // counts the terminator, so 16 characters give 17 bytes.
        const char folder[] = "C:\\Mail \"Saved\"\\";
        EXPECT_EQ(RegSetValueExA(key, "SD", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                                 sizeof folder),
                  ERROR_SUCCESS);
        const BYTE blob[] = {0x01, 0xAB};
        // Two bytes of binary data, which the file writes in lowercase hex as hex:01,ab.
        EXPECT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }

    // Declared before environment, so it is built first and destroyed last; the sandbox is set up
    // on a folder that already exists and is undone while the folder is still there.
    testing_support::TempFolder temp;
    testing_support::Sandbox environment;
};

// Checks the exact bytes written, then reads the values back through a fresh handle using other
// letter cases, and checks the error codes for missing values, closed handles and missing keys.
TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
    WriteOptions();
    // Values keep the order they were set in, numbers take eight hex digits, and each backslash or
    // quote inside a string gains a backslash before it.
    EXPECT_EQ(temp.ReadFile("config/filvex/user.reg"),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
              "\"SFN\"=dword:0000000a\n"
              "\"SD\"=\"C:\\\\Mail \\\"Saved\\\"\\\\\"\n"
              "\"Blob\"=hex:01,ab\n\n");

    HKEY key = nullptr;
    // Every part of the path is in a different case from how it was written, and it still opens.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\MORVANE\\filvex\\options", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof number;
    // The value name is also matched without regard to case.
    EXPECT_EQ(RegQueryValueExA(key, "sfn", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 10u);

    // Size query, then a buffer one byte short, then one that fits.
    size = 0;
    // With a null data pointer only the size is reported: 16 characters plus the terminator gives
    // 17.
    EXPECT_EQ(RegQueryValueExA(key, "SD", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 17u); // the text and its terminator
    char text[32] = {};
    size = 16;
    // Passing 16 bytes for a 17-byte value fails with ERROR_MORE_DATA, and size is set to the 17
    // bytes needed.
    EXPECT_EQ(RegQueryValueExA(key, "SD", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 17u);
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "SD", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(text, "C:\\Mail \"Saved\"\\");

    // Lookup of a value that was never set.
    EXPECT_EQ(RegQueryValueExA(key, "FI", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Delete is given the name in lowercase, yet it removes the value set as "Blob", as the next
    // query shows.
    EXPECT_EQ(RegDeleteValueA(key, "blob"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The first close released the handle, so closing it a second time is refused.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Morvane\\Other", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    // Values written under the user's root do not show up under the machine's root, whose file
    // does not exist yet.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, OptionsKey, 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
}

// Reads a file written the way a person or another tool would: CR LF line ends, a comment line, no
// sections for the ancestor keys, a lowercase value name, and a hex list carried onto a second
// line.
TEST_F(RegistryTest, AHandEditedFileIsRead) {
    // The trailing backslash continues the hex list on the next, indented line, so "Wide" reads as
    // the three bytes 01, 02, 03.
    temp.WriteFile("config/filvex/user.reg",
                   "Windows Registry Editor Version 5.00\r\n"
                   "\r\n"
                   "; set by hand\r\n"
                   "[HKEY_CURRENT_USER\\Software\\Morvane\\Filvex\\Options]\r\n"
                   "\"SEPD\"=\"/\"\r\n"
                   "\"an\"=dword:00000007\r\n"
                   "\"Wide\"=hex:01,02,\\\r\n"
                   "  03\r\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD number = 0;
    DWORD size = sizeof number;
    // The file spells this value "an"; a query for "AN" still finds it.
    EXPECT_EQ(
        RegQueryValueExA(key, "AN", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(number, 7u);
    char text[8] = {};
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "SEPD", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "/");
    BYTE bytes[8] = {};
    size = sizeof bytes;
    EXPECT_EQ(RegQueryValueExA(key, "Wide", nullptr, nullptr, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(bytes[2], 0x03);
    // A read-only key takes no values.
    EXPECT_EQ(RegSetValueExA(key, "AN", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// A failed write must leave the earlier file byte for byte, leave no extra file in its folder, and
// still release the handle.
TEST_F(RegistryTest, AFailedReplaceLeavesTheOldFile) {
    WriteOptions();
    const std::string before = temp.ReadFile("config/filvex/user.reg");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Arms a disk-full error for the first ReplaceRegistryFile call, and that first call is the
    // one made when the key below is closed.
    embedded::FailNthCall("ReplaceRegistryFile", 1, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    const DWORD one = 1;
    // The change reaches the file when the key is closed, and so does its failure.
    EXPECT_EQ(RegSetValueExA(key, "AN", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    // The set call above succeeded because nothing was written yet; the injected error only shows
    // up at close.
    EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_DISK_FULL));
    // The file holds exactly the bytes WriteOptions left, without the new value.
    EXPECT_EQ(temp.ReadFile("config/filvex/user.reg"), before);
    // Nothing but the file itself is left in its folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path() + "/config/filvex")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"user.reg"});
    // The failed close still released the handle, so a second close is refused rather than trying
    // the write again.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Opening for full access fails when the file could not be written back, both when the error is
// injected and when permission bits deny writing; reading is still allowed.
TEST_F(RegistryTest, FullAccessIsRefusedWhenTheFileCannotBeReplaced) {
    WriteOptions();
    HKEY key = nullptr;
    // The first open call fails with access denied whatever the file's state, so this is checked
    // before the permission bits are changed.
    embedded::FailNthCall("RegOpenKeyExA", 1, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, KEY_ALL_ACCESS, &key),
              static_cast<LONG>(ERROR_ACCESS_DENIED));

    // The file becomes read-only and its folder no longer allows new entries, so neither writing
    // the file nor putting a new one beside it is possible.
    ASSERT_EQ(chmod(UserFile().c_str(), 0444), 0);
    ASSERT_EQ(chmod((temp.path() + "/config/filvex").c_str(), 0555), 0);
    // Read access is not refused by the permission bits.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A process that can still write a 0444 file makes the check below meaningless, so the test
    // stops here instead.
    if (access(UserFile().c_str(), W_OK) == 0) {
        GTEST_SKIP() << "running with rights that permission bits do not limit";
    }
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, KEY_ALL_ACCESS, &key),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
}

} // namespace

namespace {

// Values are listed by index in the order they were set, until ERROR_NO_MORE_ITEMS; too-small name
// or data buffers report the size they need.
TEST_F(RegistryTest, ValuesAreListedInTheirOrderUntilNoMoreItems) {
    WriteOptions();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::string> names;
    // The only way out is ERROR_NO_MORE_ITEMS; any other status fails the test through the ASSERT
    // below.
    for (DWORD index = 0;; ++index) {
        char name[16];
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        BYTE data[64];
        DWORD dataSize = sizeof data;
        LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(status, ERROR_SUCCESS) << index;
        // On success the reported name size excludes the terminator.
        EXPECT_EQ(nameSize, std::strlen(name));
        // Each entry becomes name/type/size: type 4 is REG_DWORD, 1 is REG_SZ, 3 is REG_BINARY.
        names.push_back(name + std::string("/") + std::to_string(type) + "/" +
                        std::to_string(dataSize));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"SFN/4/4", "SD/1/17", "Blob/3/2"}));

    char small[3];
    DWORD smallSize = sizeof small;
    // "Blob" needs 4 characters plus a terminator, so a 3-byte buffer fails and reports 5.
    EXPECT_EQ(RegEnumValueA(key, 2, small, &smallSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, 5u);
    BYTE tiny[1];
    DWORD tinySize = sizeof tiny;
    char name[16];
    DWORD nameSize = sizeof name;
    // Index 1 is "SD", whose 17 bytes of data do not fit one byte; the needed size comes back in
    // tinySize.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, tiny, &tinySize),
              ERROR_MORE_DATA);
    EXPECT_EQ(tinySize, 17u);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

} // namespace

namespace {

// A value written through an open key, as the options are saved.
void SetNumber(HKEY key, const char* name, DWORD number) {
    // The size is fixed at 4 bytes, the size of a DWORD; the value name is added to any failure
    // message.
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS)
        << name;
}

// When the open fails, the failure is recorded and nullptr is returned; later calls on that handle
// then fail as well.
HKEY OpenOptions(REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, access, &key), ERROR_SUCCESS);
    return key;
}

// Prefixes the bytes FF FE and follows each input byte with a zero byte, e.g. "A" becomes FF FE 41
// 00; this only gives correct UTF-16 for ASCII input.
std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Twenty-one values set through one handle cause no write until the close, and then exactly one.
TEST_F(RegistryTest, ManyValuesSavedThroughOneKeyAreOneRewrite) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Names V0 to V20, with V20 holding 20, which the file writes as dword:00000014.
    for (int i = 0; i < 21; ++i) {
        SetNumber(key, ("V" + std::to_string(i)).c_str(), static_cast<DWORD>(i));
    }
    // Read back before the close: the calls see their own changes.
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(
        RegQueryValueExA(key, "V20", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(number, 20u);
    // Nothing has been written to the file so far, even after 21 sets and a query.
    EXPECT_TRUE(embedded::CallsOf("ReplaceRegistryFile").empty());
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(embedded::CallsOf("ReplaceRegistryFile").size(), 1u);
    EXPECT_NE(temp.ReadFile("config/filvex/user.reg").find("\"V20\"=dword:00000014"),
              std::string::npos);
}

// A rewrite changes only the lines for values that were set: comments, other sections, other
// roots, value kinds it does not know, line ends and continued lines stay as they were; a changed
// value is written in place, and a new one goes after the last value of its section.
TEST_F(RegistryTest, ARewriteKeepsWhatItDidNotTouchInPlace) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"comments, other keys and roots, values not understood",
         "Windows Registry Editor Version 5.00\n"
         "\n"
         "; kept by the administrator\n"
         "[HKEY_CURRENT_USER\\Software\\Other]\n"
         "\"Keep\"=\"me\"\n"
         "\n"
         "[HKEY_CLASSES_ROOT\\.msg]\n"
         "@=\"Msg\"\n"
         "\n"
         "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
         "; the mode\n"
         "\"AN\"=dword:00000000\n"
         "\"Odd\"=strange:thing\n"
         "\"SD\"=\"C:\\\\Mail\\\\\"\n"
         "\n"
         "; end\n",
         "Windows Registry Editor Version 5.00\n"
         "\n"
         "; kept by the administrator\n"
         "[HKEY_CURRENT_USER\\Software\\Other]\n"
         "\"Keep\"=\"me\"\n"
         "\n"
         "[HKEY_CLASSES_ROOT\\.msg]\n"
         "@=\"Msg\"\n"
         "\n"
         "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
         "; the mode\n"
         "\"AN\"=dword:00000001\n"
         "\"Odd\"=strange:thing\n"
         "\"SD\"=\"C:\\\\Mail\\\\\"\n"
         "\"New\"=dword:00000002\n"
         "\n"
         "; end\n"},
        {"line ends and the way a value was written",
         "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n"
         "\"Wide\"=hex:01,02,\\\r\n"
         "  03\r\n"
         "\"an\"  =  dword:00000007\r\n",
         "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n"
         "\"Wide\"=hex:01,02,\\\r\n"
         "  03\r\n"
         "\"an\"=dword:00000001\r\n"
         "\"New\"=dword:00000002\r\n"},
    };
    // Each case writes its own starting file before opening, so nothing from the previous case
    // carries over.
    for (const auto& c : cases) {
        temp.WriteFile("config/filvex/user.reg", c.before);
        HKEY key = OpenOptions();
        // In the second case the file spells the name "an" with spaces around the '='; the
        // rewritten line keeps that spelling but drops the spaces.
        SetNumber(key, "AN", 1);
        // "New" goes after the section's last value, ahead of the blank line and the closing
        // comment in the first case.
        SetNumber(key, "New", 2);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        EXPECT_EQ(temp.ReadFile("config/filvex/user.reg"), c.after) << c.name;
    }
}

// Stray carriage returns at a line's end do not turn a file of line feeds into one of CR LF
// when it is written back: the file reads the same again.
TEST_F(RegistryTest, StrayCarriageReturnsKeepTheFilesLineEnds) {
    // Compares only the crlf and unreadable fields of the two parses, not the bytes of the text;
    // the three inputs put carriage returns where no line feed follows them.
    for (const std::string& text : {std::string("\r\r\r\r"), std::string("\r\r\n\r"),
                                    std::string("Windows Registry Editor Version 5.00\r\r\n")}) {
        // Prints the input next to any failure, since the three texts are checked in one loop.
        SCOPED_TRACE(testing::PrintToString(text));
        const embedded::RegistryHive first =
            embedded::ParseRegistryFile(text, embedded::RegistryRoot::CurrentUser);
        const std::string written =
            embedded::RegistryFileBytes(first, embedded::RegistryRoot::CurrentUser);
        const embedded::RegistryHive second =
            embedded::ParseRegistryFile(written, embedded::RegistryRoot::CurrentUser);
        EXPECT_EQ(second.crlf, first.crlf);
        EXPECT_EQ(second.unreadable, first.unreadable);
    }
}

// A file in UTF-16 with its mark is read, and the new value is written back in UTF-16 inside the
// right section, with the other section unchanged.
TEST_F(RegistryTest, AUtf16FileIsReadAndStaysUtf16) {
    temp.WriteFile("config/filvex/user.reg",
                   Utf16("Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n"
                         "\"SD\"=\"C:\\\\Mail\\\\\"\r\n\r\n"
                         "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                         "\"Keep\"=dword:00000001\r\n"));
    HKEY key = OpenOptions();
    char text[32] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "SD", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "C:\\Mail\\");
    SetNumber(key, "AN", 1);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // AN lands after SD, ahead of the blank line that ends the options section.
    EXPECT_EQ(temp.ReadFile("config/filvex/user.reg"),
              Utf16("Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n"
                    "\"SD\"=\"C:\\\\Mail\\\\\"\r\n"
                    "\"AN\"=dword:00000001\r\n\r\n"
                    "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                    "\"Keep\"=dword:00000001\r\n"));
}

// A UTF-8 file that begins with its mark gives back its non-ASCII bytes unchanged and still begins
// with the mark after a rewrite.
TEST_F(RegistryTest, AUtf8FileWithItsMarkIsReadAndKeepsIt) {
    const std::string mark = "\xEF\xBB\xBF";
    temp.WriteFile("config/filvex/user.reg",
                   mark + "Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                          "\"SD\"=\"C:\\\\\xC3\x9C\x62\x65rsicht\\\\\"\n");
    HKEY key = OpenOptions();
    char text[32] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "SD", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "C:\\\xC3\x9C\x62\x65rsicht\\");
    SetNumber(key, "AN", 1);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // rfind from position 0 equals 0 only if the file begins with the mark.
    EXPECT_EQ(temp.ReadFile("config/filvex/user.reg").rfind(mark, 0), 0u);
}

// A value whose type differs from the one registered for its name reads as missing, and warns once
// per value.
TEST_F(RegistryTest, AValueOfTheWrongTypeReadsAsMissingWithAWarning) {
    temp.WriteFile("config/filvex/user.reg",
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Filvex\\Options]\n"
                   "\"SD\"=dword:00000001\n"
                   "\"AN\"=\"yes\"\n"
                   "\"SFN\"=dword:00000002\n");
    std::vector<std::string> warnings;
    // Registers the type each name should have, plus a function that collects the warnings; it
    // must be called before the key is read.
    embedded::ExpectValueTypes(OptionsKey, {{"SD", REG_SZ}, {"AN", REG_DWORD}, {"SFN", REG_DWORD}},
                               [&](const std::string& line) { warnings.push_back(line); });
    HKEY key = OpenOptions(KEY_READ);
    struct Case {
        const char* name;
        LONG status;
    } cases[] = {
        {"SD", ERROR_FILE_NOT_FOUND}, {"AN", ERROR_FILE_NOT_FOUND}, {"SFN", ERROR_SUCCESS}};
    // Each value is read twice, to show that a second read gives no second warning.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            BYTE data[16];
            DWORD size = sizeof data;
            EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, nullptr, data, &size), c.status)
                << c.name;
        }
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Clears the registration so that it cannot affect other tests.
    embedded::ForgetExpectedValueTypes();
    // One warning per value, however often it is read.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("\"SD\" is a number (REG_DWORD) where a text (REG_SZ) is meant; "
                               "it counts as missing"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("\"AN\" is a text (REG_SZ) where a number (REG_DWORD) is meant"),
              std::string::npos)
        << warnings[1];
}

// The administrator's file is taken whole or not at all: one whose encoding or one of whose
// lines is not understood cannot be opened, so that no setting in it falls away unseen. The
// user's own file with the same bytes is read around what it does not understand.
TEST_F(RegistryTest, AnAdministratorsFileThatCannotBeReadWholeIsRefused) {
    // The one section and value a readable administrator's file must give; each case writes these
    // bytes in a different form or adds one line to them.
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]\r\n"
                             "\"RA\"=dword:00000000\r\n";
    // Writes each byte of ascii as a two-byte unit, with the zero byte first when bigEndian is
    // set.
    auto units = [](const std::string& ascii, bool bigEndian) {
        std::string out;
        for (char c : ascii) {
            out.push_back(bigEndian ? '\0' : c);
            out.push_back(bigEndian ? c : '\0');
        }
        return out;
    };
    // Appends one extra line, ended by CR LF, after the valid value.
    auto withLine = [&](const std::string& line) { return text + line + "\r\n"; };
    struct Case {
        const char* name;
        std::string bytes;
        LONG opened; // what opening the options key under the machine's root gives
    };
    const Case cases[] = {
        {"UTF-8", text, ERROR_SUCCESS},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text, ERROR_SUCCESS},
        {"UTF-16LE with its mark", "\xFF\xFE" + units(text, false), ERROR_SUCCESS},
        {"the old editor's header, comments and another root's section",
         "REGEDIT4\n; set by the administrator\n[HKEY_CURRENT_USER\\Other]\nwhatever\n" +
             text.substr(text.find('[')),
         ERROR_SUCCESS},
        {"UTF-16LE without its mark", units(text, false), ERROR_REGISTRY_CORRUPT},
        {"UTF-16BE with its mark", "\xFE\xFF" + units(text, true), ERROR_REGISTRY_CORRUPT},
        {"UTF-16BE without its mark", units(text, true), ERROR_REGISTRY_CORRUPT},
        {"UTF-16LE cut in the middle of a unit", "\xFF\xFE" + units(text, false) + "A",
         ERROR_REGISTRY_CORRUPT},
        {"a byte that is no UTF-8", withLine("\"SD\"=\"C:\\\\\xDC\x62\x65rsicht\""),
         ERROR_REGISTRY_CORRUPT},
        {"a value the editor does not write", withLine("\"RA\"=dword:zero"),
         ERROR_REGISTRY_CORRUPT},
        {"a value deleted", withLine("\"RA\"=-"), ERROR_REGISTRY_CORRUPT},
        {"a line that is no value", withLine("RA=0"), ERROR_REGISTRY_CORRUPT},
        {"a line before any section", "RA=0\r\n" + text, ERROR_REGISTRY_CORRUPT},
        {"a broken section header", withLine("[HKEY_LOCAL_MACHINE\\SOFTWARE"),
         ERROR_REGISTRY_CORRUPT},
        {"a key deleted", withLine("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Filvex\\Options]"),
         ERROR_REGISTRY_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for every case; the loop checks open, create, the file bytes
        // and the fault report in turn.
        temp.WriteFile("etc/machine.reg", c.bytes);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, OptionsKey, 0, KEY_READ, &key), c.opened);
        // After a refused open key is still nullptr, so only a successful open is closed.
        if (key != nullptr) {
            RegCloseKey(key);
        }
        // Nothing written over the administrator's file it could not read.
        HKEY created = nullptr;
        DWORD disposition = 0;
        const LONG create =
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, OptionsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &created, &disposition);
        // If the file could not be read, creating the key fails with the same code; if it could,
        // the key already exists and create may succeed.
        if (c.opened != ERROR_SUCCESS) {
            EXPECT_EQ(create, c.opened);
        }
        if (created != nullptr) {
            RegCloseKey(created);
        }
        // Even where the key could be created, closing it with no values set leaves the file's
        // bytes as they were.
        EXPECT_EQ(temp.ReadFile("etc/machine.reg"), c.bytes);
        // A fault is reported for the machine's root in exactly the cases where opening was
        // refused.
        EXPECT_EQ(embedded::RegistryFault(embedded::RegistryRoot::LocalMachine).empty(),
                  c.opened == ERROR_SUCCESS);

        // The user's own file is read around what it does not understand.
        std::string user = c.bytes;
        // "LOCAL_MACHINE" is 13 characters; the search restarts at the replacement, which cannot
        // match again. In the UTF-16 cases zero bytes split the letters, so nothing is replaced.
        for (std::size_t at = user.find("LOCAL_MACHINE"); at != std::string::npos;
             at = user.find("LOCAL_MACHINE", at)) {
            user.replace(at, 13, "CURRENT_USER");
        }
        temp.WriteFile("config/filvex/user.reg", user);
        // The key may be missing, for example where nothing was replaced; the test only requires
        // that the user's file is not refused as corrupt.
        const LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKey, 0, KEY_READ, &key);
        EXPECT_NE(opened, static_cast<LONG>(ERROR_REGISTRY_CORRUPT));
        if (opened == ERROR_SUCCESS) {
            RegCloseKey(key);
        }
    }
}

} // namespace
