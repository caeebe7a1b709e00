// The user's command for the tests of the Windows lane: started by the module on a saved file,
// it appends the one argument it was given, as one line, to the file that FILVEX_COMMAND_PROOF
// names, so that a test can tell that it ran and with which argument.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    char proof[MAX_PATH] = "";
    if (GetEnvironmentVariableA("FILVEX_COMMAND_PROOF", proof, sizeof proof) == 0) {
        return 2;
    }
    std::string line = argc == 2 ? argv[1] : "<" + std::to_string(argc - 1) + " arguments>";
    line += "\r\n";
    // One write of a whole line, so that the lines of runs close together do not mix.
    HANDLE file = CreateFileA(proof, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    const BOOL done =
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return done ? 0 : 1;
}
