#include "tests/windows/client/mailbox_files.h"

#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/ole_storage.h"

#include <shellapi.h>

#include <fstream>
#include <iterator>

namespace stand_in {
namespace {

std::string TextOf(const SPropValue& value) {
    return PROP_TYPE(value.ulPropTag) == PT_STRING8 && value.Value.lpszA != nullptr
               ? value.Value.lpszA
               : std::string();
}

std::string OneText(IMessage* message, ULONG tag) {
    LPSPropValue value = nullptr;
    std::string text;
    if (SUCCEEDED(HrGetOneProp(message, tag, &value))) {
        text = TextOf(*value);
        MAPIFreeBuffer(value);
    }
    return text;
}

// The message of the selection at `index`, opened for writing, with the session it lives in.
IMessage* OpenMessage(Client& client, ULONG index, LPMAPISESSION& session) {
    session = client.NewSession();
    ULONG type = 0;
    IUnknown* opened = nullptr;
    if (FAILED(session->OpenEntry(sizeof index, reinterpret_cast<LPENTRYID>(&index), nullptr,
                                  MAPI_BEST_ACCESS, &type, &opened))) {
        session->Release();
        session = nullptr;
        return nullptr;
    }
    return static_cast<IMessage*>(opened);
}

} // namespace

namespace {

void DeleteFolder(const std::string& path) {
    std::string from = path + '\0';
    SHFILEOPSTRUCTA operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationA(&operation);
}

} // namespace

TempFolder::TempFolder(const char* name) {
    char base[MAX_PATH] = "";
    GetTempPathA(sizeof base, base);
    path_ = std::string(base) + name + "-" + std::to_string(GetCurrentProcessId());
    // Process ids come again: a folder left by a program that died is not this test's.
    DeleteFolder(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    DeleteFolder(path_);
}

std::vector<std::string> MessagesIn(const std::string& folder) {
    std::vector<std::string> files;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "\\*.msg").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return files;
    }
    do {
        files.push_back(folder + "\\" + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

bool ReadMessage(Client& client, ULONG index, Message& read) {
    LPMAPISESSION session = nullptr;
    IMessage* message = OpenMessage(client, index, session);
    if (message == nullptr) {
        return false;
    }
    read.sender = OneText(message, PR_SENDER_NAME);
    read.subject = OneText(message, PR_SUBJECT);
    LPMAPITABLE table = nullptr;
    bool done = false;
    if (SUCCEEDED(message->GetAttachmentTable(0, &table))) {
        SizedSPropTagArray(4, columns) = {4,
                                          {PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME,
                                           PR_ATTACH_LONG_PATHNAME, PR_LAST_MODIFICATION_TIME}};
        LPSRowSet rows = nullptr;
        if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                     nullptr, 0, &rows))) {
            for (ULONG r = 0; r < rows->cRows; ++r) {
                const SPropValue* values = rows->aRow[r].lpProps;
                Attachment attachment;
                if (values[0].ulPropTag == PR_ATTACH_METHOD) {
                    attachment.method = values[0].Value.l;
                }
                attachment.name = TextOf(values[1]);
                attachment.path = TextOf(values[2]);
                if (values[3].ulPropTag == PR_LAST_MODIFICATION_TIME) {
                    attachment.modified = values[3].Value.ft;
                }
                read.attachments.push_back(attachment);
            }
            FreeProws(rows);
            done = true;
        }
        table->Release();
    }
    message->Release();
    session->Release();
    return done;
}

bool AddAttachment(Client& client, ULONG index, const std::string& name,
                   const std::string& content) {
    LPMAPISESSION session = nullptr;
    IMessage* message = OpenMessage(client, index, session);
    if (message == nullptr) {
        return false;
    }
    bool added = false;
    ULONG number = 0;
    LPATTACH attachment = nullptr;
    if (SUCCEEDED(message->CreateAttach(nullptr, 0, &number, &attachment))) {
        SPropValue values[3] = {};
        values[0].ulPropTag = PR_ATTACH_METHOD;
        values[0].Value.l = ATTACH_BY_VALUE;
        values[1].ulPropTag = PR_ATTACH_LONG_FILENAME;
        values[1].Value.lpszA = const_cast<LPSTR>(name.c_str());
        values[2].ulPropTag = PR_ATTACH_DATA_BIN;
        values[2].Value.bin.cb = static_cast<ULONG>(content.size());
        values[2].Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(content.data()));
        added = SUCCEEDED(attachment->SetProps(3, values, nullptr)) &&
                SUCCEEDED(attachment->SaveChanges(0)) && SUCCEEDED(message->SaveChanges(0));
        attachment->Release();
    }
    message->Release();
    session->Release();
    return added;
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

std::string FileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadSummary(const std::string& path, std::wstring& author, std::wstring& subject) {
    IPropertySetStorage* sets = nullptr;
    IUnknown* storage = nullptr;
    if (FAILED(StgOpenStorageEx(Wide(path).c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE, STGFMT_ANY, 0,
                                nullptr, nullptr, IID_IUnknown,
                                reinterpret_cast<void**>(&storage)))) {
        return false;
    }
    // Asked for by its own interface: a storage need not be its property sets.
    HRESULT hr = storage->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&sets));
    storage->Release();
    if (FAILED(hr)) {
        return false;
    }
    IPropertyStorage* summary = nullptr;
    bool read = false;
    if (SUCCEEDED(
            sets->Open(FMTID_SummaryInformation, STGM_READ | STGM_SHARE_EXCLUSIVE, &summary))) {
        PROPSPEC specs[2] = {};
        specs[0].ulKind = specs[1].ulKind = PRSPEC_PROPID;
        specs[0].propid = PIDSI_AUTHOR;
        specs[1].propid = PIDSI_SUBJECT;
        PROPVARIANT values[2] = {};
        if (SUCCEEDED(summary->ReadMultiple(2, specs, values))) {
            auto text = [](const PROPVARIANT& v) -> std::wstring {
                if (v.vt == VT_LPWSTR && v.pwszVal != nullptr) {
                    return v.pwszVal;
                }
                return v.vt == VT_LPSTR && v.pszVal != nullptr
                           ? std::wstring(v.pszVal, v.pszVal + lstrlenA(v.pszVal))
                           : std::wstring();
            };
            author = text(values[0]);
            subject = text(values[1]);
            FreePropVariantArray(2, values);
            read = true;
        }
        summary->Release();
    }
    sets->Release();
    return read;
}

FILETIME LastWriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

} // namespace stand_in
