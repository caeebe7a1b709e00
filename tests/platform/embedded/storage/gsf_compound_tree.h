// A compound file flattened by libgsf's reader, as testing_support::CompoundFileTree flattens it
// with the platform's: a reader of another hand, so that a test comparing two files does not
// take the platform's reading of both on trust.
#pragma once

#include <map>
#include <string>

namespace embedded::testing {

// Every stream by its path ("storage/…/stream") with its bytes, every storage's class by its
// path followed by "<class>"; empty, with a test failure, when libgsf cannot read the file.
std::map<std::string, std::string> GsfCompoundTree(const std::string& nativePath);

} // namespace embedded::testing
