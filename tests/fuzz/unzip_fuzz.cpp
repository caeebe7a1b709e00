// libFuzzer target for the zip directory: any bytes as a saved archive on drive C:, unpacked
// into an empty folder beside it as the module unpacks the archives it saved. Nothing may be
// written outside the fuzzer's own folder. Built by scripts/fuzz, not by the normal build.
#include "archive/unzip_saved_archive.h"
#include "platform/embedded/files/native_paths.h"
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Drive C: on a folder of the run's own, removed when the run ends.
struct Drive {
    testing_support::TempFolder temp;
    Drive() { embedded::MapDrive('C', temp.path()); }
    ~Drive() { embedded::ResetDriveMap(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static const Drive drive;
    std::error_code ignored;
    std::filesystem::remove_all(drive.temp.Native("out"), ignored);
    std::filesystem::create_directories(drive.temp.Native("out"));
    const std::string archive = drive.temp.Native("saved.zip");
    if (FILE* file = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    (void)UnzipSavedArchive("C:\\saved.zip", "C:\\out\\");
    return 0;
}
