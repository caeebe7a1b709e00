// Compound files flattened for comparison, read with the platform's own reader.
#include "tests/support/compound_tree.h"

#include "platform/embedded/storage/compound_file.h"

#include <gtest/gtest.h>

namespace testing_support {
namespace {

void Flatten(const embedded::CompoundStorageReader& storage, const std::string& prefix,
             std::map<std::string, std::string>& out) {
    const embedded::ClassId id = storage.GetClassId();
    out[prefix + "<class>"] = std::string(id.begin(), id.end());
    for (const embedded::CompoundEntry& entry : storage.Entries()) {
        if (entry.isStorage) {
            Flatten(*storage.OpenStorage(entry.name), prefix + entry.name + "/", out);
        } else {
            auto stream = storage.OpenStream(entry.name);
            std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
            EXPECT_TRUE(stream->ReadAt(0, bytes.data(), bytes.size()));
            out[prefix + entry.name] = bytes;
        }
    }
}

} // namespace

std::map<std::string, std::string> CompoundFileTree(const std::string& nativePath) {
    std::map<std::string, std::string> tree;
    auto root = embedded::CompoundStorageReader::OpenFile(nativePath);
    EXPECT_TRUE(root) << nativePath;
    if (root) {
        Flatten(*root, "", tree);
    }
    return tree;
}

} // namespace testing_support
