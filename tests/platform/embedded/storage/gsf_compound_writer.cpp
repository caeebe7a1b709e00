/*
 * Drives libgsf's compound-file writer through the same Begin/Write/End calls that CompoundWriter
 * takes, so that a test can write one tree through both and compare the bytes. Impl holds the
 * output sink, a stack of open storages whose bottom entry is the root, and at most one open
 * stream. The storage calls work on the innermost storage and are refused while a stream is open,
 * and Write and EndStream need that stream. Any failure reported by libgsf sets a flag that stays
 * set, so Close returns false even after later calls succeed. Close ends the stream and the
 * storages from the top down, then the root and the sink; the destructor does the same when Close
 * was never reached.
 */
#include "tests/platform/embedded/storage/gsf_compound_writer.h"

#include <gsf/gsf.h>

#include <cstdio>
#include <mutex>

namespace embedded::testing {
namespace {

// gsf_init runs at most once per process, however many writers are created or from which threads.
void InitGsf() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Deleter for libgsf objects: drops the one reference the pointer owns, and does nothing for null.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

template <typename T> using GsfPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace

// storages[0] is the root outfile for as long as the writer is open; EndStorage never pops it, and
// only Close clears the vector.
struct GsfCompoundWriter::Impl {
    GsfPtr<GsfOutput> sink;
    // The open storages from the root down, then the open stream if any.
    std::vector<GsfPtr<GsfOutfile>> storages;
    GsfPtr<GsfOutput> stream;
    bool failed = false;
};

// Only Create builds a usable writer; it hands over an Impl that already holds the sink and the
// root.
GsfCompoundWriter::GsfCompoundWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GsfCompoundWriter::~GsfCompoundWriter() {
    // Close empties storages, so this runs only for a writer that was never closed; its result is
    // ignored here.
    if (impl_ && !impl_->storages.empty()) {
        // Abandoned half-way: close what is open so that libgsf lets go of the file.
        Close();
    }
}

std::unique_ptr<GsfCompoundWriter> GsfCompoundWriter::Create(const std::string& nativePath,
                                                             unsigned sectorSize) {
    InitGsf();
    // Only the two sector sizes that the layout tests use are accepted; any other size gives null
    // before any file is opened.
    if (sectorSize != 512 && sectorSize != 4096) {
        return nullptr;
    }
    // Written in place: every caller writes to a temporary file of the durable replacement,
    // so libgsf's own temporary file and rename would only be a second copy of that.
    std::FILE* file = std::fopen(nativePath.c_str(), "wbe");
    if (file == nullptr) {
        return nullptr;
    }
    // From here on the FILE belongs to the sink, which is why it is closed by hand only when the
    // sink could not be made.
    GsfPtr<GsfOutput> sink(gsf_output_stdio_new_FILE(nativePath.c_str(), file, FALSE));
    if (!sink) {
        std::fclose(file);
        return nullptr;
    }
    // The sector size is passed as libgsf's big-block size and 64 as its small-block size, the
    // mini sector size that the layout tests expect.
    GsfPtr<GsfOutfile> root(gsf_outfile_msole_new_full(sink.get(), sectorSize, 64));
    if (!root) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    impl->storages.push_back(std::move(root));
    return std::make_unique<GsfCompoundWriter>(std::move(impl));
}

// The class id goes to the innermost open storage, so it can be set on the root or on any nested
// storage before its stream children are written.
bool GsfCompoundWriter::SetClassId(const ClassId& classId) {
    if (impl_->storages.empty() || impl_->stream) {
        return false;
    }
    GsfOutfile* storage = impl_->storages.back().get();
    return GSF_IS_OUTFILE_MSOLE(storage) &&
           gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(storage), classId.data());
}

bool GsfCompoundWriter::BeginStorage(const std::string& name) {
    if (impl_->storages.empty() || impl_->stream) {
        return false;
    }
    // TRUE asks libgsf for a child storage, and the child that comes back owns one reference,
    // which the stack takes over.
    GsfOutput* child = gsf_outfile_new_child(impl_->storages.back().get(), name.c_str(), TRUE);
    if (child == nullptr) {
        impl_->failed = true;
        return false;
    }
    impl_->storages.emplace_back(GSF_OUTFILE(child));
    return true;
}

bool GsfCompoundWriter::EndStorage() {
    // A size below 2 means only the root is open, and the root is ended by Close alone.
    if (impl_->storages.size() < 2 || impl_->stream) {
        return false;
    }
    GsfOutput* storage = GSF_OUTPUT(impl_->storages.back().get());
    // The storage is popped even when closing it fails, so the stack always matches what is still
    // open.
    const bool closed = gsf_output_close(storage);
    impl_->storages.pop_back();
    impl_->failed |= !closed;
    return closed;
}

bool GsfCompoundWriter::BeginStream(const std::string& name) {
    if (impl_->storages.empty() || impl_->stream) {
        return false;
    }
    // FALSE asks for a stream child; it is kept apart from the storage stack, so storage calls are
    // refused until EndStream.
    GsfOutput* child = gsf_outfile_new_child(impl_->storages.back().get(), name.c_str(), FALSE);
    if (child == nullptr) {
        impl_->failed = true;
        return false;
    }
    impl_->stream.reset(child);
    return true;
}

bool GsfCompoundWriter::Write(const void* data, std::size_t count) {
    if (!impl_->stream) {
        return false;
    }
    // An empty write is accepted without calling libgsf, so a zero-length piece can never set the
    // failure flag.
    if (count == 0) {
        return true;
    }
    const bool written =
        gsf_output_write(impl_->stream.get(), count, static_cast<const guint8*>(data));
    impl_->failed |= !written;
    return written;
}

bool GsfCompoundWriter::EndStream() {
    if (!impl_->stream) {
        return false;
    }
    // The stream is dropped whatever the close returns; a failure only marks the whole file as
    // failed.
    const bool closed = gsf_output_close(impl_->stream.get());
    impl_->stream.reset();
    impl_->failed |= !closed;
    return closed;
}

bool GsfCompoundWriter::Close() {
    // Results of the inner ends are not checked here; a failure in them has already set
    // impl_->failed, which the final result includes.
    if (impl_->stream) {
        EndStream();
    }
    while (impl_->storages.size() > 1) {
        EndStorage();
    }
    bool closed = false;
    // Nothing left to close means Close already ran, and closed stays false.
    if (!impl_->storages.empty()) {
        closed = gsf_output_close(GSF_OUTPUT(impl_->storages.back().get()));
        impl_->storages.clear();
    }
    if (impl_->sink) {
        // Closing the root may already have closed the sink, so the sink is closed only when it is
        // still open.
        if (!gsf_output_is_closed(impl_->sink.get())) {
            closed &= gsf_output_close(impl_->sink.get());
        }
        impl_->sink.reset();
    }
    // For example, a Write that failed earlier makes this false even though every close succeeded.
    return closed && !impl_->failed;
}

} // namespace embedded::testing
