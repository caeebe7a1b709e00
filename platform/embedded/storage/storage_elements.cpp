// The element enumerator over a shared list: clones share the list, each with its own position, and
// a Next that runs out of memory hands out nothing and frees what it had made.
#include "platform/embedded/storage/storage_elements.h"

#include "platform/embedded/com/counted.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace embedded {
namespace {

// Clones share one immutable list through the shared_ptr, and each clone keeps its own `next`
// position.
class ElementEnumerator final : public Counted<IEnumSTATSTG> {
  public:
    ElementEnumerator(std::shared_ptr<const std::vector<ElementStat>> elements, HRESULT end)
        : elements(std::move(elements)), end(end) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override {
        // With `celt` of 0 or 1, `pceltFetched` may be null.
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) {
            return STG_E_INVALIDPOINTER;
        }
        ULONG fetched = 0;
        for (; fetched < celt && next < elements->size(); ++fetched, ++next) {
            if (!FillStat((*elements)[next], STATFLAG_DEFAULT, rgelt[fetched])) {
                // Frees the names already allocated in this call and rewinds `next` by `fetched`,
                // so a failed Next leaves the position where it started.
                for (ULONG i = 0; i < fetched; ++i) {
                    std::free(rgelt[i].pwcsName);
                }
                if (pceltFetched != nullptr) {
                    *pceltFetched = 0;
                }
                next -= fetched;
                return STG_E_INSUFFICIENTMEMORY;
            }
        }
        if (pceltFetched != nullptr) {
            *pceltFetched = fetched;
        }
        // Running out of elements before `celt` gives `end`. A `celt` of 0 gives S_OK.
        return fetched == celt ? S_OK : end;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        // `next` never passes the list size, so `left` cannot wrap. A skip past the end stops at
        // the end and returns S_FALSE.
        const std::size_t left = elements->size() - next;
        next += std::min<std::size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** ppenum) override {
        if (ppenum == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // The copy starts at the same position; after that, the two advance independently.
        auto* copy = new ElementEnumerator(elements, end);
        copy->next = next;
        *ppenum = copy;
        return S_OK;
    }

  protected:
    bool Answers(REFIID riid) const override {
        return AnyOf(riid, {&IID_IUnknown, &IID_IEnumSTATSTG});
    }

  private:
    std::shared_ptr<const std::vector<ElementStat>> elements;
    HRESULT end;
    std::size_t next = 0;
};

} // namespace

IEnumSTATSTG* NewElementEnumerator(std::vector<ElementStat> elements, HRESULT end) {
    return new ElementEnumerator(
        std::make_shared<const std::vector<ElementStat>>(std::move(elements)), end);
}

bool FillStat(const ElementStat& element, DWORD flags, STATSTG& stat) {
    // Resetting `stat` leaves `pwcsName` null when no name is asked for. Storages report size 0.
    stat = STATSTG{};
    stat.type = element.isStorage ? STGTY_STORAGE : STGTY_STREAM;
    stat.cbSize.QuadPart = element.isStorage ? 0 : element.size;
    std::memcpy(&stat.clsid, element.classId.data(), sizeof(CLSID));
    if ((flags & STATFLAG_NONAME) != 0) {
        return true;
    }
    // The task allocator of this platform is the C heap: CoTaskMemFree frees with free().
    const std::size_t bytes = (element.name.size() + 1) * sizeof(OLECHAR);
    auto* name = static_cast<OLECHAR*>(std::malloc(bytes));
    if (name == nullptr) {
        return false;
    }
    // `bytes` includes the terminator, so the copied name is NUL-terminated.
    std::memcpy(name, element.name.c_str(), bytes);
    stat.pwcsName = name;
    return true;
}

} // namespace embedded
