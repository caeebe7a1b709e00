// Runs the test MAPI32.DLL over the system's own storages, as the mail client's side does: a
// ".msg" file written elsewhere opens through StgOpenStorage and OpenIMsgOnIStg, its subject and
// attachment table are read, and a copy with another subject is written through
// StgCreateDocfile, OpenIMsgOnIStg, CopyTo and SaveChanges. The copy's storage is transacted
// and never committed here: what reaches the file is what SaveChanges committed.
//   mapi32_check SOURCE.msg COPY.msg SUBJECT
// Prints the subject (in Unicode and in the system's code page), one line per attachment (its
// file name and size), the last backslash that SzFindLastCh finds, and "written" once the copy
// is let go. Text is printed as UTF-8.
#include "platform/com_ptr.h"
#include "platform/mapi_functions.h"
#include "platform/ole_storage.h"

#include <cstdio>
#include <string>

namespace {

std::wstring Wide(const char* text) {
    const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), count);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Utf8(const wchar_t* text) {
    const int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(count > 0 ? count : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), count, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

int Fail(const char* step, HRESULT hr) {
    std::printf("failed: %s 0x%08lX\n", step, static_cast<unsigned long>(hr));
    return 1;
}

// A message over `storage`, with the session that it needs.
struct StorageMessage {
    LPMSGSESS session = nullptr;
    ComPtr<IMessage> message;

    HRESULT Open(IStorage* storage) {
        HRESULT hr = OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session);
        if (SUCCEEDED(hr)) {
            hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, 0,
                                message.Out());
        }
        return hr;
    }
    ~StorageMessage() {
        message.Reset();
        if (session != nullptr) {
            CloseIMsgSession(session);
        }
    }
};

int PrintMessage(IMessage* message) {
    LPSPropValue subject = nullptr;
    HRESULT hr = HrGetOneProp(message, PR_SUBJECT_W, &subject);
    if (FAILED(hr)) {
        return Fail("HrGetOneProp", hr);
    }
    std::printf("subject: %s\n", Utf8(subject->Value.lpszW).c_str());
    MAPIFreeBuffer(subject);
    // The same text 8-bit, in the system's code page, as the module takes it.
    hr = HrGetOneProp(message, PR_SUBJECT_A, &subject);
    if (FAILED(hr)) {
        return Fail("HrGetOneProp", hr);
    }
    std::printf("subject in the code page: %s\n", Utf8(Wide(subject->Value.lpszA).c_str()).c_str());
    MAPIFreeBuffer(subject);
    ComPtr<IMAPITable> table;
    hr = message->GetAttachmentTable(0, table.Out());
    if (FAILED(hr)) {
        return Fail("GetAttachmentTable", hr);
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_SIZE}};
    LPSRowSet rows = nullptr;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr,
                        0, &rows);
    if (FAILED(hr)) {
        return Fail("HrQueryAllRows", hr);
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        const SPropValue* values = rows->aRow[r].lpProps;
        const bool named = PROP_TYPE(values[0].ulPropTag) == PT_UNICODE;
        std::printf("attachment: %s %ld\n", named ? Utf8(values[0].Value.lpszW).c_str() : "-",
                    PROP_TYPE(values[1].ulPropTag) == PT_LONG ? values[1].Value.l : -1L);
    }
    FreeProws(rows);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: mapi32_check SOURCE.msg COPY.msg SUBJECT\n");
        return 2;
    }
    ComPtr<IStorage> source;
    HRESULT hr = StgOpenStorage(Wide(argv[1]).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                                nullptr, 0, source.Out());
    if (FAILED(hr)) {
        return Fail("StgOpenStorage", hr);
    }
    StorageMessage read;
    hr = read.Open(source.Get());
    if (FAILED(hr)) {
        return Fail("OpenIMsgOnIStg", hr);
    }
    if (PrintMessage(read.message.Get()) != 0) {
        return 1;
    }
    char path[] = "C:\\folder\\sub\\name.msg";
    const char* last = SzFindLastCh(path, '\\');
    std::printf("last backslash at: %d\n", last != nullptr ? static_cast<int>(last - path) : -1);

    ComPtr<IStorage> copy;
    hr = StgCreateDocfile(Wide(argv[2]).c_str(),
                          STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, 0,
                          copy.Out());
    if (FAILED(hr)) {
        return Fail("StgCreateDocfile", hr);
    }
    {
        StorageMessage written;
        hr = written.Open(copy.Get());
        if (FAILED(hr)) {
            return Fail("OpenIMsgOnIStg of the copy", hr);
        }
        hr = WriteClassStg(copy.Get(), CLSID_MailMessage);
        if (SUCCEEDED(hr)) {
            hr = read.message->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage,
                                      written.message.Get(), 0, nullptr);
        }
        if (FAILED(hr)) {
            return Fail("CopyTo", hr);
        }
        const std::wstring subject = Wide(argv[3]);
        SPropValue value{};
        value.ulPropTag = PR_SUBJECT_W;
        value.Value.lpszW = const_cast<LPWSTR>(subject.c_str());
        hr = written.message->SetProps(1, &value, nullptr);
        if (SUCCEEDED(hr)) {
            hr = written.message->SaveChanges(KEEP_OPEN_READWRITE);
        }
        if (FAILED(hr)) {
            return Fail("SaveChanges", hr);
        }
        if (PrintMessage(written.message.Get()) != 0) {
            return 1;
        }
    }
    copy.Reset();
    std::printf("written\n");
    return 0;
}
