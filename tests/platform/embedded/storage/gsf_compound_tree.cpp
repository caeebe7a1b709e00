// Compound files read by libgsf for comparison.
#include "tests/platform/embedded/storage/gsf_compound_tree.h"

#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace embedded::testing {
namespace {

// Deleter for libgsf objects: drops the reference the pointer owns, and does nothing for null.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

template <typename T> using GsfPtr = std::unique_ptr<T, GObjectUnref>;

// Keys are paths joined with "/", a storage's class id is stored under its path plus "<class>",
// and a stream's value is its bytes.
void Flatten(GsfInfile* storage, const std::string& prefix,
             std::map<std::string, std::string>& out) {
    // The class id stays all zero for any storage that is not an MSOLE infile.
    guint8 classId[16] = {};
    if (GSF_IS_INFILE_MSOLE(storage)) {
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage), classId);
    }
    out[prefix + "<class>"] = std::string(reinterpret_cast<const char*>(classId), 16);
    // A failed ASSERT returns from this call only, so the tree is left short of that child's
    // entries and of every later sibling's.
    for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
        const std::string name = gsf_infile_name_by_index(storage, i);
        GsfPtr<GsfInput> child(gsf_infile_child_by_index(storage, i));
        ASSERT_TRUE(child) << prefix << name;
        // libgsf gives a negative child count for a stream, so a count of zero or more marks a
        // storage, even an empty one.
        if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
            Flatten(GSF_INFILE(child.get()), prefix + name + "/", out);
            continue;
        }
        // The whole stream is read in one call; an empty stream is stored as an empty string
        // without reading.
        const auto size = static_cast<std::size_t>(gsf_input_size(child.get()));
        std::string bytes(size, '\0');
        if (size > 0) {
            ASSERT_NE(gsf_input_read(child.get(), size, reinterpret_cast<guint8*>(bytes.data())),
                      nullptr)
                << prefix << name;
        }
        out[prefix + name] = bytes;
    }
}

} // namespace

std::map<std::string, std::string> GsfCompoundTree(const std::string& nativePath) {
    // gsf_init runs at most once, the first time any tree is read.
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
    std::map<std::string, std::string> tree;
    GError* error = nullptr;
    GsfPtr<GsfInput> input(gsf_input_stdio_new(nativePath.c_str(), &error));
    // No infile is attempted when the file cannot be opened, and the error from either step is
    // reported in the failure message.
    GsfPtr<GsfInfile> root(input ? gsf_infile_msole_new(input.get(), &error) : nullptr);
    EXPECT_TRUE(root) << nativePath << ": " << (error != nullptr ? error->message : "");
    if (error != nullptr) {
        g_error_free(error);
    }
    // When libgsf cannot read the file, the map stays empty and the failure has already been
    // recorded.
    if (root) {
        Flatten(root.get(), "", tree);
    }
    return tree;
}

} // namespace embedded::testing
