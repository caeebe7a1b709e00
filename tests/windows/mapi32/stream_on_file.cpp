// OpenStreamOnFile of the test MAPI32.DLL: a stream over a file through the shell's file
// stream. A file that SOF_UNIQUEFILENAME asks for is made with a fresh name in the folder given.
#include "platform/mapi_functions.h"

#include <shlwapi.h>

HRESULT STDMETHODCALLTYPE OpenStreamOnFile(LPALLOCATEBUFFER, LPFREEBUFFER, ULONG ulFlags,
                                           LPSTR lpszFileName, LPSTR lpszPrefix,
                                           LPSTREAM* lppStream) {
    if (lppStream == nullptr || lpszFileName == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppStream = nullptr;
    char unique[MAX_PATH];
    const char* path = lpszFileName;
    DWORD mode = ulFlags & ~SOF_UNIQUEFILENAME;
    if ((ulFlags & SOF_UNIQUEFILENAME) != 0) {
        char prefix[] = "SOF";
        if (GetTempFileNameA(lpszFileName, lpszPrefix != nullptr ? lpszPrefix : prefix, 0,
                             unique) == 0) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        path = unique;
        mode |= STGM_CREATE | STGM_READWRITE;
    }
    return SHCreateStreamOnFileA(path, mode, lppStream);
}
