// The durable image is a copy of each file's data by its inode, taken at every barrier; a cut
// is written from it. Everything here is native and outside the platform's own calls, so that
// the simulation neither shows in a run's call log nor changes what the run does.
#include "platform/embedded/files/power_cut.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>

namespace embedded {
namespace {

namespace fs = std::filesystem;

bool Under(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

} // namespace

PowerCutSimulation::PowerCutSimulation(std::string nativeRoot, std::string cuts)
    : root(std::move(nativeRoot)), cutsFolder(std::move(cuts)) {
    imageFolder = cutsFolder + "/image";
    fs::create_directories(imageFolder);
    TakeImage();
    recording = true;
    SetBarrierObserver(this);
}

PowerCutSimulation::~PowerCutSimulation() {
    SetBarrierObserver(nullptr);
}

std::string PowerCutSimulation::ImageOf(ino_t inode) const {
    return imageFolder + "/" + std::to_string(inode);
}

void PowerCutSimulation::TakeImage() {
    folders.clear();
    names.clear();
    std::set<ino_t> kept;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const std::string path = it->path().string();
        const std::string relative = path.substr(root.size() + 1);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            folders.insert(relative);
        } else if (S_ISREG(status.st_mode)) {
            names[relative] = status.st_ino;
            if (kept.insert(status.st_ino).second) {
                fs::copy_file(path, ImageOf(status.st_ino), fs::copy_options::overwrite_existing,
                              error);
                error.clear();
            }
        }
    }
    // Data of files that no name holds any more is gone with the next cut.
    for (ino_t inode : inodes) {
        if (kept.count(inode) == 0) {
            fs::remove(ImageOf(inode), error);
        }
    }
    inodes = std::move(kept);
}

void PowerCutSimulation::WriteDropped(const std::string& into) const {
    fs::create_directories(into);
    for (const std::string& folder : folders) {
        fs::create_directories(into + "/" + folder);
    }
    for (const auto& [relative, inode] : names) {
        fs::copy_file(ImageOf(inode), into + "/" + relative, fs::copy_options::overwrite_existing);
    }
}

void PowerCutSimulation::WriteNamesKept(const std::string& into) const {
    fs::create_directories(into);
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const std::string path = it->path().string();
        const std::string target = into + "/" + path.substr(root.size() + 1);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            fs::create_directories(target);
        } else if (S_ISREG(status.st_mode)) {
            if (inodes.count(status.st_ino) != 0) {
                fs::copy_file(ImageOf(status.st_ino), target, fs::copy_options::overwrite_existing);
            } else {
                std::ofstream(target, std::ios::binary);
            }
        }
    }
}

void PowerCutSimulation::RecordCut(const std::string& moment) {
    if (!recording) {
        return;
    }
    // No cut is taken while one is written: its own copies are not the run's changes.
    recording = false;
    const std::string base = cutsFolder + "/" + std::to_string(cuts.size());
    Cut cut{moment, base + "-dropped", base + "-names"};
    WriteDropped(cut.droppedUnsynced);
    WriteNamesKept(cut.namesKept);
    cuts.push_back(cut);
    recording = true;
}

void PowerCutSimulation::BeforeBarrier() {
    RecordCut("before barrier " + std::to_string(barriers + 1));
}

void PowerCutSimulation::AfterBarrier(const std::vector<dev_t>& synced) {
    struct stat status {};
    if (::stat(root.c_str(), &status) == 0 &&
        std::find(synced.begin(), synced.end(), status.st_dev) != synced.end()) {
        ++barriers;
        TakeImage();
    }
    RecordCut("after barrier " + std::to_string(barriers));
}

void PowerCutSimulation::AfterPlacement(const std::string& nativePath) {
    RecordCut("after the rename of " + nativePath);
}

void PowerCutSimulation::Changed(const std::string& nativePath) {
    if (Under(nativePath, root)) {
        RecordCut("after a change of " + nativePath);
    }
}

} // namespace embedded
