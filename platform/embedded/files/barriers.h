// How the platform keeps what a process wrote on the disk. At once (the default) each call keeps
// the promise the platform makes for it: a flush returns with the file's data on the disk, a
// write-through move with its new name. At barriers (a client's choice for a run of many
// writes) those calls leave their work for the next barrier, one sync of every file system the
// process changed, and the platform orders what depends on them behind it:
// - a rewritten message file waits under a temporary name, whole, and takes its name only after
//   a barrier has made it and everything written before it durable (so an attachment leaves a
//   message only once its saved file is on the disk); several rewrites share one barrier;
// - a file that an earlier barrier made durable is removed, or replaced by a move, only after
//   a barrier has made durable all that was done before (a message that took its bytes back);
// - the client ends its run with FinishDurably before it reports success.
// A process killed at any moment loses nothing: a message not renamed yet still holds all it
// held, and the temporary files it leaves are removed by the next opening of their folder.
#pragma once

#include "platform/embedded/files/durable_replace.h"
#include "platform/win_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace embedded {

enum class Durability { kAtOnce, kAtBarriers };

void SetDurability(Durability durability);
bool DurableAtBarriers();

// The file system that holds `nativePath` has changes of this process that are not yet
// durable, `nativePath` among them (written, created, renamed into place or removed).
void NoteUnsynced(const std::string& nativePath);
// Whether `nativePath` was written by this process since the last barrier: a file the disk may
// not hold yet, which nothing durable relies on.
bool WrittenSinceBarrier(const std::string& nativePath);

// Makes every change of this process durable: one sync of each file system it changed since
// the last barrier. False with errno set on failure.
bool Barrier();

// A file written whole under a temporary name in the folder of its final one, waiting for a
// barrier before it takes that name.
struct Placement {
    std::string temporary;
    std::string final;
    // How the rename is done and told (the fault injection name, the expected old file, the
    // platform's code for an errno), as for the durable replacement.
    ReplaceSteps steps;
    std::uint64_t bytes = 0;
    // When set, the file this one replaces under another name (a mail folder's message that
    // takes a new name with its new content): `steps.expected` is checked against it instead
    // of the file at `final`, and it is removed once the new name is durable, in the same
    // commit, if it is still that file.
    std::string replaced;
    // Told once, with the rename's result: S_OK once the file is at its name.
    std::function<void(HRESULT)> placed;
};

// Queues `placement`. The queue is committed when it holds 64 placements or 64 MiB, when the
// oldest has waited half a second, and whenever a caller needs it (a removal, an opening of a
// waiting file, the end of the run).
HRESULT PlaceAtBarrier(Placement placement);
// Whether a placement to `nativePath` is waiting.
bool PlacementWaiting(const std::string& nativePath);
// A barrier, then every waiting rename in the order queued; their names are made durable by
// the next barrier. When placements replace files under other names, a second barrier makes
// the new names durable and the replaced files go. The first failure is answered; each
// placement is told its own result.
HRESULT CommitPlacements();
// Everything committed and durable: what a client does before it reports a run as done.
HRESULT FinishDurably();

// A placement that failed after its writer was told that it would be placed: the file that
// stayed at its name, and why.
struct LateFailure {
    std::string nativePath;
    HRESULT result = S_OK;
};
std::vector<LateFailure> TakeLateFailures();

// Told of every barrier and rename made here: a test's record of what the disk holds.
class BarrierObserver {
  public:
    virtual ~BarrierObserver() = default;
    virtual void BeforeBarrier() {}
    // `synced` holds the device of each file system that was synced.
    virtual void AfterBarrier(const std::vector<dev_t>& synced) { (void)synced; }
    virtual void AfterPlacement(const std::string& nativePath) { (void)nativePath; }
    // `nativePath` was written, created, renamed or removed, and is not yet durable.
    virtual void Changed(const std::string& nativePath) { (void)nativePath; }
};
void SetBarrierObserver(BarrierObserver* observer);

// How many rewrites, and how many bytes of them, wait at most before they are committed; a test
// sets fewer to see several groups in a small run. Zero restores the client's limits.
void SetPlacementLimits(std::size_t placements, std::uint64_t bytes);

} // namespace embedded
