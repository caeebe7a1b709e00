// An IMAPIProp object that passes every call on to the store's own object, for tests that look
// at what the module hands over on the way or answer a call of their own.
#pragma once

#include "platform/mapi_interfaces.h"

#include <atomic>

namespace links_testing {

template <class Interface> class Forwarding : public Interface {
  public:
    explicit Forwarding(Interface* inner) : inner(inner) {}
    virtual ~Forwarding() { inner->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppvObject) override {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags,
                                           LPMAPIERROR* lppMAPIError) override {
        return inner->GetLastError(hResult, ulFlags, lppMAPIError);
    }
    HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override {
        return inner->SaveChanges(ulFlags);
    }
    HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG ulFlags, ULONG* count,
                                       LPSPropValue* values) override {
        return inner->GetProps(tags, ulFlags, count, values);
    }
    HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags, LPSPropTagArray* tags) override {
        return inner->GetPropList(ulFlags, tags);
    }
    HRESULT STDMETHODCALLTYPE OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG ulFlags,
                                           LPUNKNOWN* opened) override {
        return inner->OpenProperty(tag, iid, options, ulFlags, opened);
    }
    HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values,
                                       LPSPropProblemArray* problems) override {
        return inner->SetProps(count, values, problems);
    }
    HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray tags,
                                          LPSPropProblemArray* problems) override {
        return inner->DeleteProps(tags, problems);
    }
    HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray tags,
                                     ULONG_PTR window, LPMAPIPROGRESS progress, LPCIID iid,
                                     LPVOID target, ULONG ulFlags,
                                     LPSPropProblemArray* problems) override {
        return inner->CopyTo(ciidExclude, rgiidExclude, tags, window, progress, iid, target,
                             ulFlags, problems);
    }
    HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray tags, ULONG_PTR window,
                                        LPMAPIPROGRESS progress, LPCIID iid, LPVOID target,
                                        ULONG ulFlags, LPSPropProblemArray* problems) override {
        return inner->CopyProps(tags, window, progress, iid, target, ulFlags, problems);
    }
    HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG ulFlags,
                                              ULONG* count, LPMAPINAMEID** names) override {
        return inner->GetNamesFromIDs(tags, guid, ulFlags, count, names);
    }
    HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG ulFlags,
                                              LPSPropTagArray* tags) override {
        return inner->GetIDsFromNames(count, names, ulFlags, tags);
    }

  protected:
    Interface* const inner;

  private:
    std::atomic<ULONG> references{1};
};

} // namespace links_testing
