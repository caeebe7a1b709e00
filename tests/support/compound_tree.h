// What a test compares of two compound files: every stream by its path ("storage/…/stream")
// with its bytes, and every storage's class by its path followed by "<class>".
#pragma once

#include <map>
#include <string>

namespace testing_support {

// Empty, with a test failure, when the file cannot be read.
std::map<std::string, std::string> CompoundFileTree(const std::string& nativePath);

} // namespace testing_support
