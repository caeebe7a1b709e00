// Every property of a .msg file as an independent reader sees it (tests/support/
// msg_properties.py, olefile alone): what a test compares when a message must come back as it
// was, so that a fault shared by our own reader and writer still shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

inline bool CanReadMsgProperties() {
    return std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") == 0;
}

// The file's lines "<object>\t<property>\t<value>" in sorted order, and its sector size line;
// the entries' flags are left out. Empty when the file cannot be read.
inline std::vector<std::string> MsgPropertyLines(const std::string& file) {
    const std::string command =
        "/usr/bin/python3 '" FILVEX_TEST_SUPPORT "/msg_properties.py' '" + file + "' 2>/dev/null";
    std::vector<std::string> lines;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    std::string line;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        line += buffer.data();
        if (line.empty() || line.back() != '\n') {
            continue;
        }
        line.pop_back();
        // object, property, flags, value: the flags go.
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        const std::size_t third =
            second == std::string::npos ? second : line.find('\t', second + 1);
        if (third != std::string::npos) {
            line.erase(second, third - second);
        }
        lines.push_back(line);
        line.clear();
    }
    if (::pclose(pipe) != 0) {
        lines.clear();
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of `before` missing from `after` ("- ...") and those new in it ("+ ...").
inline std::vector<std::string> LineDifferences(const std::vector<std::string>& before,
                                                const std::vector<std::string>& after) {
    std::vector<std::string> gone;
    std::vector<std::string> added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    std::vector<std::string> differences;
    for (const std::string& line : gone) {
        differences.push_back("- " + line);
    }
    for (const std::string& line : added) {
        differences.push_back("+ " + line);
    }
    return differences;
}

} // namespace testing_support
