// Barriers: the file systems a process changed, one sync of each, and the renames that wait for
// one. One mutex keeps the queue; no platform call is made under it, so a fault injected into a
// rename, or an observer that looks at the disk, never runs with it held.
#include "platform/embedded/files/barriers.h"

#include "platform/embedded/files/native_paths.h"
#include "platform/embedded/trace/fault_injection.h"
#include "platform/mapi_types.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace embedded {
namespace {

constexpr std::size_t kMostWaiting = 64;
constexpr std::uint64_t kMostWaitingBytes = 64ull << 20;
std::atomic<std::size_t> mostWaiting{kMostWaiting};
std::atomic<std::uint64_t> mostWaitingBytes{kMostWaitingBytes};
constexpr auto kLongestWait = std::chrono::milliseconds(500);
// The files written since the last barrier are told apart up to this many; then a barrier
// empties the record, so that it cannot grow with a run's files.
constexpr std::size_t kMostRememberedFiles = 4096;
// Folders whose file system is known; bounded as the remembered files are.
constexpr std::size_t kMostRememberedFolders = 1024;

std::atomic<Durability> durability{Durability::kAtOnce};
std::atomic<BarrierObserver*> observer{nullptr};

struct FileSystem {
    // A folder on it, open for the sync; -1 when it could not be opened.
    int folder = -1;
    bool unsynced = false;
};

struct State {
    std::mutex lock;
    std::unordered_map<dev_t, FileSystem> fileSystems;
    std::unordered_map<std::string, dev_t> deviceOfFolder;
    std::unordered_set<std::string> writtenSinceBarrier;
    bool tooManyToRemember = false;
    std::deque<Placement> waiting;
    std::uint64_t waitingBytes = 0;
    std::chrono::steady_clock::time_point oldest{};
    std::vector<LateFailure> lateFailures;
};

// Never destroyed: a client may finish its run from an exit handler.
State& Shared() {
    static auto* state = new State();
    return *state;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Under the lock: the file system of `folder`, found once per folder.
void MarkUnsynced(State& state, const std::string& folder) {
    auto known = state.deviceOfFolder.find(folder);
    dev_t device = 0;
    if (known != state.deviceOfFolder.end()) {
        device = known->second;
    } else {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) {
            // A folder that is gone leaves nothing to sync there; its file system is known by
            // another of its folders, or was never written.
            return;
        }
        device = status.st_dev;
        if (state.deviceOfFolder.size() >= kMostRememberedFolders) {
            state.deviceOfFolder.clear();
        }
        state.deviceOfFolder.emplace(folder, device);
    }
    FileSystem& fileSystem = state.fileSystems[device];
    if (fileSystem.folder < 0) {
        fileSystem.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    fileSystem.unsynced = true;
}

bool SyncUnsynced(State& state, std::vector<dev_t>& synced) {
    std::vector<std::pair<int, dev_t>> folders;
    {
        std::lock_guard guard(state.lock);
        for (auto& [device, fileSystem] : state.fileSystems) {
            if (fileSystem.unsynced) {
                folders.emplace_back(fileSystem.folder, device);
                fileSystem.unsynced = false;
            }
        }
        state.writtenSinceBarrier.clear();
        state.tooManyToRemember = false;
    }
    bool ok = true;
    int error = 0;
    for (const auto& [folder, device] : folders) {
        if (folder < 0 || ::syncfs(folder) != 0) {
            error = folder < 0 ? EIO : errno;
            ok = false;
            // Not synced: it stays to be synced by the next barrier.
            std::lock_guard guard(state.lock);
            for (auto& [device, fileSystem] : state.fileSystems) {
                if (fileSystem.folder == folder) {
                    fileSystem.unsynced = true;
                }
            }
            continue;
        }
        synced.push_back(device);
    }
    errno = error;
    return ok;
}

bool ShouldCommit(const State& state) {
    return state.waiting.size() >= mostWaiting.load() ||
           state.waitingBytes >= mostWaitingBytes.load() ||
           (!state.waiting.empty() &&
            std::chrono::steady_clock::now() - state.oldest >= kLongestWait);
}

HRESULT ResultOfErrno(const ReplaceSteps& steps, int error) {
    return steps.resultOfErrno ? steps.resultOfErrno(error) : E_FAIL;
}

// The rename of one placement whose file a barrier made durable.
HRESULT Place(const Placement& placement) {
    const ReplaceSteps& steps = placement.steps;
    HRESULT hr = EnterOperation(steps.rename);
    // As late as it can be: another program's file, put there while this one waited, is not
    // overwritten with what was read before it came.
    const std::string& checked = placement.replaced.empty() ? placement.final : placement.replaced;
    if (SUCCEEDED(hr) && steps.expected && IdentityOfFile(checked) != steps.expected) {
        hr = MAPI_E_OBJECT_CHANGED;
    }
    if (SUCCEEDED(hr) && ::rename(placement.temporary.c_str(), placement.final.c_str()) != 0) {
        hr = ResultOfErrno(steps, errno);
    }
    if (FAILED(hr)) {
        ::unlink(placement.temporary.c_str());
        return hr;
    }
    NoteNameAdded(placement.final);
    NoteUnsynced(placement.final);
    return S_OK;
}

} // namespace

void SetDurability(Durability chosen) {
    // A run's record starts with its choice: what a run at once noted is no concern of the
    // barriers that follow.
    State& state = Shared();
    std::lock_guard guard(state.lock);
    state.writtenSinceBarrier.clear();
    state.tooManyToRemember = false;
    durability.store(chosen);
}

bool DurableAtBarriers() {
    return durability.load() == Durability::kAtBarriers;
}

void NoteUnsynced(const std::string& nativePath) {
    // At once, every change was synced by the call that made it.
    if (!DurableAtBarriers()) {
        return;
    }
    bool full = false;
    {
        State& state = Shared();
        std::lock_guard guard(state.lock);
        MarkUnsynced(state, FolderOf(nativePath));
        full = state.writtenSinceBarrier.size() >= kMostRememberedFiles;
        if (!state.tooManyToRemember && !full) {
            state.writtenSinceBarrier.insert(nativePath);
        }
    }
    // A record that is full is emptied by a barrier: one sync per so many files keeps it
    // bounded without a sync per file. Only a barrier that fails leaves the files untold.
    if (full && !Barrier()) {
        State& state = Shared();
        std::lock_guard guard(state.lock);
        state.writtenSinceBarrier.clear();
        state.tooManyToRemember = true;
    }
    if (BarrierObserver* told = observer.load()) {
        told->Changed(nativePath);
    }
}

bool WrittenSinceBarrier(const std::string& nativePath) {
    State& state = Shared();
    std::lock_guard guard(state.lock);
    return !state.tooManyToRemember && state.writtenSinceBarrier.count(nativePath) != 0;
}

bool Barrier() {
    BarrierObserver* told = observer.load();
    if (told != nullptr) {
        told->BeforeBarrier();
    }
    std::vector<dev_t> synced;
    bool ok = false;
    int error = EIO;
    if (SUCCEEDED(EnterOperation("FileSystemBarrier"))) {
        ok = SyncUnsynced(Shared(), synced);
        error = errno;
    }
    if (told != nullptr) {
        told->AfterBarrier(synced);
    }
    errno = error;
    return ok;
}

HRESULT PlaceAtBarrier(Placement placement) {
    State& state = Shared();
    bool commit = false;
    {
        std::lock_guard guard(state.lock);
        if (state.waiting.empty()) {
            state.oldest = std::chrono::steady_clock::now();
        }
        MarkUnsynced(state, FolderOf(placement.temporary));
        state.waitingBytes += placement.bytes;
        state.waiting.push_back(std::move(placement));
        commit = ShouldCommit(state);
    }
    return commit ? CommitPlacements() : S_OK;
}

bool PlacementWaiting(const std::string& nativePath) {
    State& state = Shared();
    std::lock_guard guard(state.lock);
    for (const Placement& placement : state.waiting) {
        if (placement.final == nativePath) {
            return true;
        }
    }
    return false;
}

HRESULT CommitPlacements() {
    State& state = Shared();
    std::deque<Placement> placing;
    {
        std::lock_guard guard(state.lock);
        placing.swap(state.waiting);
        state.waitingBytes = 0;
    }
    if (placing.empty()) {
        return S_OK;
    }
    HRESULT first = S_OK;
    std::vector<const Placement*> replacing;
    HRESULT hr = Barrier() ? S_OK : ResultOfErrno(placing.front().steps, errno);
    for (const Placement& placement : placing) {
        // Without the barrier no file may take its name: each stays where it was, whole.
        const HRESULT result = SUCCEEDED(hr) ? Place(placement) : hr;
        if (FAILED(hr)) {
            ::unlink(placement.temporary.c_str());
        }
        if (FAILED(result)) {
            if (SUCCEEDED(first)) {
                first = result;
            }
            std::lock_guard guard(state.lock);
            state.lateFailures.push_back(LateFailure{placement.final, result});
        }
        if (placement.placed) {
            placement.placed(result);
        }
        if (BarrierObserver* told = observer.load(); told != nullptr && SUCCEEDED(result)) {
            told->AfterPlacement(placement.final);
        }
        if (SUCCEEDED(result) && !placement.replaced.empty()) {
            replacing.push_back(&placement);
        }
    }
    if (replacing.empty()) {
        return first;
    }
    // The replaced files go only once their content is durable under the new names: a cut
    // leaves each under its old name, its new one or both, never neither.
    hr = Barrier() ? S_OK : ResultOfErrno(replacing.front()->steps, errno);
    for (const Placement* placement : replacing) {
        HRESULT result = hr;
        if (SUCCEEDED(result) && IdentityOfFile(placement->replaced) != placement->steps.expected) {
            // Another program changed it after the rename: it stays, and the run says so.
            result = MAPI_E_OBJECT_CHANGED;
        }
        if (SUCCEEDED(result) && ::unlink(placement->replaced.c_str()) != 0 && errno != ENOENT) {
            result = ResultOfErrno(placement->steps, errno);
        }
        if (SUCCEEDED(result)) {
            NoteNameRemoved(placement->replaced);
            NoteUnsynced(placement->replaced);
            continue;
        }
        if (SUCCEEDED(first)) {
            first = result;
        }
        std::lock_guard guard(state.lock);
        state.lateFailures.push_back(LateFailure{placement->replaced, result});
    }
    return first;
}

HRESULT FinishDurably() {
    const HRESULT committed = CommitPlacements();
    if (!Barrier()) {
        return SUCCEEDED(committed) ? HRESULT_FROM_WIN32(ERROR_WRITE_FAULT) : committed;
    }
    return committed;
}

std::vector<LateFailure> TakeLateFailures() {
    State& state = Shared();
    std::lock_guard guard(state.lock);
    std::vector<LateFailure> taken;
    taken.swap(state.lateFailures);
    return taken;
}

void SetBarrierObserver(BarrierObserver* chosen) {
    observer.store(chosen);
}

void SetPlacementLimits(std::size_t placements, std::uint64_t bytes) {
    mostWaiting.store(placements == 0 ? kMostWaiting : placements);
    mostWaitingBytes.store(bytes == 0 ? kMostWaitingBytes : bytes);
}

} // namespace embedded
