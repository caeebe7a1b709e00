// The compound-file writer of libgsf behind the interface of CompoundWriter: the writer the
// platform used before it wrote compound files itself. Files written by both must be the same
// byte for byte, so that a message rewritten now equals one rewritten then.
#pragma once

#include "platform/embedded/storage/compound_file.h"

#include <memory>
#include <string>

namespace embedded::testing {

class GsfCompoundWriter {
  public:
    struct Impl;
    explicit GsfCompoundWriter(std::unique_ptr<Impl> impl);
    ~GsfCompoundWriter();

    static std::unique_ptr<GsfCompoundWriter> Create(const std::string& nativePath,
                                                     unsigned sectorSize = 512);
    bool SetClassId(const ClassId& classId);
    bool BeginStorage(const std::string& name);
    bool EndStorage();
    bool BeginStream(const std::string& name);
    bool Write(const void* data, std::size_t count);
    bool EndStream();
    bool Close();

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace embedded::testing
