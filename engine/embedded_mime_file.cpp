// How an embedded message of MIME mail reaches the disk: its bytes as they were sent, copied in
// one stream copy like an attachment by value, so that the file is the message byte for byte.
#include "engine/embedded_mime_file.h"

#include "base/bounded_text.h"
#include "base/name_cut.h"
#include "engine/attachment_file.h"
#include "engine/embedded_message_file.h"
#include "engine/save_path.h"
#include "platform/com_ptr.h"
#include "platform/mapi_tags.h"
#include "platform/ole_storage.h"
#include "platform/win32_text.h"

#include <cstddef>

bool IsMimeMessageTag(LPCSTR mimeTag) {
    return mimeTag != nullptr && lstrcmpiA(mimeTag, "message/rfc822") == 0;
}

HRESULT SaveEmbeddedMimeFile(MessageContext& child, IAttach* attachment, LPCSTR fileName) {
    if (attachment == nullptr || child.options == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // Asked before any folder is made for it: bytes that cannot be opened are none, and the
    // message is written as a ".msg" file instead.
    {
        ComPtr<IStream> data;
        if (FAILED(attachment->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                            data.OutUnknown()))) {
            return MAPI_E_NOT_FOUND;
        }
    }
    char name[MAX_PATH];
    if (fileName != nullptr && fileName[0] != '\0') {
        BoundedCopy(name, sizeof(name), fileName);
    } else {
        MakeMessageFileName(child.subjectClean, ".eml", name);
    }
    SaveName saved;
    if (!BuildSavePath(child, name, saved)) {
        return E_POINTER;
    }
    const HRESULT hr = WriteAttachmentFile(attachment, child, name, saved, nullptr, nullptr);
    if (SUCCEEDED(hr) && child.options->writtenFiles) {
        child.options->writtenFiles->Add(saved.path);
    }
    return hr;
}
