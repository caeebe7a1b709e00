// A power cut, simulated for tests: what the disk would hold if the power failed at a given
// moment of a run, when only what the run made durable survives. The simulation watches a
// native folder through the barriers (barriers.h): a barrier makes the whole tree under it
// durable as it is; nothing else does, not even a sync of one file, so everything a run relies
// on must pass a barrier. At every change the run makes, at every barrier and at every rename
// that waits for one, it writes what a cut at that moment would leave, in two ways:
// - everything not durable dropped: new files vanish, renames and removals are undone, data is
//   as the last barrier left it;
// - the names as they are, the data as the last barrier left it: a disk that wrote its folders
//   ahead of the data (a file that no barrier saw is empty).
#pragma once

#include "platform/embedded/files/barriers.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace embedded {

class PowerCutSimulation final : public BarrierObserver {
  public:
    // Watches `nativeRoot`, whose state now counts as durable, and writes each cut into a new
    // folder under `cutsFolder` (which must not lie under the root).
    PowerCutSimulation(std::string nativeRoot, std::string cutsFolder);
    ~PowerCutSimulation() override;
    PowerCutSimulation(const PowerCutSimulation&) = delete;
    PowerCutSimulation& operator=(const PowerCutSimulation&) = delete;

    struct Cut {
        std::string moment;
        std::string droppedUnsynced;
        std::string namesKept;
    };
    // Every cut written so far, in the order of their moments.
    const std::vector<Cut>& Cuts() const { return cuts; }
    std::size_t Barriers() const { return barriers; }

    void BeforeBarrier() override;
    void AfterBarrier(const std::vector<dev_t>& synced) override;
    void AfterPlacement(const std::string& nativePath) override;
    void Changed(const std::string& nativePath) override;

  private:
    // The durable state: the tree's folders and names, each name's file by its inode, and the
    // data of each inode as the last barrier saw it (a copy in the image folder).
    void TakeImage();
    void RecordCut(const std::string& moment);
    void WriteDropped(const std::string& into) const;
    void WriteNamesKept(const std::string& into) const;
    std::string ImageOf(ino_t inode) const;

    std::string root;
    std::string cutsFolder;
    std::string imageFolder;
    std::set<std::string> folders;
    std::map<std::string, ino_t> names;
    std::set<ino_t> inodes;
    std::vector<Cut> cuts;
    std::size_t barriers = 0;
    bool recording = false;
};

} // namespace embedded
