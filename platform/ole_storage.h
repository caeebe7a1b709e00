// OLE structured storage: streams, compound files and property sets. A ".msg" file is a compound
// file, and a saved file's summary properties are a property set on it.
#pragma once

#include "platform/com_base.h"

#ifdef _WIN32
#include <objidl.h>
#include <propidl.h>
#else
// Signed, since Seek's move may go backward from STREAM_SEEK_CUR or STREAM_SEEK_END; u splits
// QuadPart into its two 32-bit halves.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
// Unsigned sizes and positions: Seek's new position, SetSize's length, CopyTo's counts and
// STATSTG's cbSize.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

struct STATSTG {
    // Allocated for the caller when Stat or Next runs with STATFLAG_DEFAULT and freed with
    // CoTaskMemFree; STATFLAG_NONAME leaves it null, so nothing needs freeing.
    LPOLESTR pwcsName;
    // STGTY_STORAGE or STGTY_STREAM, which tells an enumerator's caller whether to open the
    // element with OpenStorage or OpenStream.
    DWORD type;
    // A stream's length in bytes.
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// STGM_READ and STGM_DIRECT are 0, so they are what a mode without the other bits means and can
// never be found by testing bits; read the access mode by masking 0x3 and comparing.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
// The share modes are values of one field, not separate bits: STGM_SHARE_DENY_READ is 0x30, the OR
// of the exclusive and deny-write values, so mask with 0x70 and compare rather than testing single
// bits.
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
// Replaces an element or file already there; without it the mode means STGM_FAILIFTHERE, also 0,
// and an existing one makes the call fail with STG_E_FILEALREADYEXISTS.
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_DIRECT = 0x00000000;
// Changes under a transacted storage reach the file only after Commit; Revert, or a release
// without Commit, drops them.
constexpr DWORD STGM_TRANSACTED = 0x00010000;
// The file is removed when the last reference to the storage is released.
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
// Seek's origin: the move is measured from the start, the current position or the end.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
// StgOpenStorageEx's stgfmt argument: STGFMT_STORAGE and STGFMT_DOCFILE ask for a compound file,
// STGFMT_FILE for a plain file, STGFMT_ANY lets the open choose.
constexpr DWORD STGFMT_STORAGE = 0;
constexpr DWORD STGFMT_FILE = 3;
constexpr DWORD STGFMT_ANY = 4;
constexpr DWORD STGFMT_DOCFILE = 5;

constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001D);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057);

// Read may return fewer bytes than cb, with *pcbRead telling how many; a count below cb marks the
// end of the stream.
struct ISequentialStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

  protected:
    // Protected and non-virtual, so deleting through an interface pointer does not compile; an
    // object's lifetime runs through AddRef and Release.
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    // dlibMove is added to the origin that dwOrigin names; plibNewPosition may be null. A QuadPart
    // of 0 with STREAM_SEEK_END leaves the position at the stream's length.
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                           ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
    // Copies up to cb bytes from this stream's position to pstm's, advancing both; a cb larger
    // than what remains copies the rest.
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb,
                                             ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) = 0;
    // Has effect on a transacted stream; STGC_DEFAULT is the plain flag.
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                   DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;

  protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

using SNB = LPOLESTR*;

// The elements of a storage, one STATSTG each; the names are the caller's, freed with
// CoTaskMemFree. Next answers S_FALSE once fewer than asked are left.
struct IEnumSTATSTG : IUnknown {
    // pceltFetched tells how many entries of rgelt were filled; each filled name must be freed
    // even when the call answers S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** ppenum) = 0;

  protected:
    ~IEnumSTATSTG() = default;
};

struct IStorage : IUnknown {
    // The two reserved arguments must be 0; with STGM_CREATE an existing stream of that name is
    // replaced. Elements inside a storage are opened with STGM_SHARE_EXCLUSIVE.
    virtual HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD grfMode,
                                                   DWORD reserved1, DWORD reserved2,
                                                   IStream** ppstm) = 0;
    // reserved1 must be null and reserved2 0.
    virtual HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void* reserved1,
                                                 DWORD grfMode, DWORD reserved2,
                                                 IStream** ppstm) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* pwcsName, DWORD grfMode,
                                                    DWORD reserved1, DWORD reserved2,
                                                    IStorage** ppstg) = 0;
    // pstgPriority is null for an ordinary open; a null snbExclude opens the storage with every
    // element.
    virtual HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority,
                                                  DWORD grfMode, SNB snbExclude, DWORD reserved,
                                                  IStorage** ppstg) = 0;
    // Copies every element except the interfaces named in rgiidExclude and the names in
    // snbExclude; pstgDest receives them merged with what it already holds.
    virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD ciidExclude, const IID* rgiidExclude,
                                             SNB snbExclude, IStorage* pstgDest) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest,
                                                    const OLECHAR* pwcsNewName, DWORD grfFlags) = 0;
    // For a storage opened with STGM_TRANSACTED nothing reaches the file until this runs; a
    // direct-mode storage writes as it goes.
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    // The reserved arguments are 0 and null; the enumerator lists only the storage's direct
    // children.
    virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2,
                                                   DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
    virtual HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* pwcsName) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* pwcsOldName,
                                                    const OLECHAR* pwcsNewName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* pwcsName,
                                                      const FILETIME* pctime,
                                                      const FILETIME* patime,
                                                      const FILETIME* pmtime) = 0;
    // Writes the CLSID that Stat later reports in clsid; WriteClassStg does the same through a
    // free function.
    virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

  protected:
    ~IStorage() = default;
};
using LPSTORAGE = IStorage*;

// Property sets.
using PROPID = ULONG;
using VARTYPE = USHORT;
constexpr ULONG PRSPEC_LPWSTR = 0;
constexpr ULONG PRSPEC_PROPID = 1;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_LPSTR = 30;
constexpr VARTYPE VT_LPWSTR = 31;
constexpr VARTYPE VT_FILETIME = 64;
constexpr PROPID PIDSI_TITLE = 2;
constexpr PROPID PIDSI_SUBJECT = 3;
constexpr PROPID PIDSI_AUTHOR = 4;
constexpr PROPID PIDSI_KEYWORDS = 5;
constexpr PROPID PIDSI_COMMENTS = 6;
constexpr DWORD PROPSETFLAG_DEFAULT = 0;

struct PROPSPEC {
    // PRSPEC_PROPID reads propid and PRSPEC_LPWSTR reads lpwstr, a property's name in the set's
    // dictionary.
    ULONG ulKind;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
};

struct PROPVARIANT {
    // Picks the live member: VT_I2 iVal, VT_I4 lVal, VT_LPSTR pszVal, VT_LPWSTR pwszVal,
    // VT_FILETIME filetime; VT_EMPTY means no value, which is how ReadMultiple reports a property
    // the set lacks.
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        FILETIME filetime;
        LPSTR pszVal;
        LPWSTR pwszVal;
        ULARGE_INTEGER uhVal;
    };
};

struct STATPROPSTG;
struct STATPROPSETSTG;
struct IEnumSTATPROPSTG;
struct IEnumSTATPROPSETSTG;

struct IPropertyStorage : IUnknown {
    // One result per spec, in the same order; the call answers S_FALSE when none of the asked
    // properties exist.
    virtual HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                                   PROPVARIANT rgpropvar[]) = 0;
    // Writes rgpropvar[i] under rgpspec[i]; propidNameFirst is where identifiers begin for specs
    // given by name.
    virtual HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                                    const PROPVARIANT rgpropvar[],
                                                    PROPID propidNameFirst) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                        LPOLESTR rglpwstrName[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE WritePropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                         const LPOLESTR rglpwstrName[]) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeletePropertyNames(ULONG cpropid,
                                                          const PROPID rgpropid[]) = 0;
    // For a transacted property set, writes reach the storage only here.
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** ppenum) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimes(const FILETIME* pctime, const FILETIME* patime,
                                               const FILETIME* pmtime) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATPROPSETSTG* pstatpsstg) = 0;

  protected:
    ~IPropertyStorage() = default;
};

struct IPropertySetStorage : IUnknown {
    // PROPSETFLAG_ANSI in grfFlags stores strings as 8-bit text in the set's code page, read back
    // as VT_LPSTR; STGM_CREATE in grfMode replaces an existing set of that FMTID.
    virtual HRESULT STDMETHODCALLTYPE Create(REFFMTID rfmtid, const CLSID* pclsid, DWORD grfFlags,
                                             DWORD grfMode, IPropertyStorage** ppprstg) = 0;
    // Opens an existing set only; when the set is not there, the call fails with
    // STG_E_FILENOTFOUND.
    virtual HRESULT STDMETHODCALLTYPE Open(REFFMTID rfmtid, DWORD grfMode,
                                           IPropertyStorage** ppprstg) = 0;
    virtual HRESULT STDMETHODCALLTYPE Delete(REFFMTID rfmtid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSETSTG** ppenum) = 0;

  protected:
    ~IPropertySetStorage() = default;
};

struct STGOPTIONS;

// Without STGM_CREATE in grfMode an existing file makes the call fail instead of being replaced.
HRESULT WINAPI StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD reserved,
                                IStorage** ppstgOpen);
// Stores rclsid as the storage's class, as IStorage::SetClass does.
HRESULT WINAPI WriteClassStg(IStorage* pStg, REFCLSID rclsid);
HRESULT WINAPI StgOpenStorage(const WCHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                              SNB snbExclude, DWORD reserved, IStorage** ppstgOpen);
// riid names the interface returned in ppObjectOpen, such as IID_IStorage or
// IID_IPropertySetStorage.
HRESULT WINAPI StgOpenStorageEx(const WCHAR* pwcsName, DWORD grfMode, DWORD stgfmt, DWORD grfAttrs,
                                STGOPTIONS* pStgOptions, void* reserved, REFIID riid,
                                void** ppObjectOpen);

// Passed as riid to QueryInterface or StgOpenStorageEx; each value identifies its interface and
// must match the platform's exactly.
inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IStorage = {0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumSTATSTG = {
    0x0000000D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPropertyStorage = {
    0x00000138, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPropertySetStorage = {
    0x0000013A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The set holding the PIDSI_ properties: title, subject, author, keywords and comments.
inline constexpr FMTID FMTID_SummaryInformation = {
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};

// Summary property sets: the codes, modes and values of opening one and reading it back.
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr VARTYPE VT_I2 = 2;
// Reserved identifiers below the PIDSI_ ones, which start at 2; the code page is read back as
// VT_I2.
constexpr PROPID PID_DICTIONARY = 0;
constexpr PROPID PID_CODEPAGE = 1;
constexpr DWORD PROPSETFLAG_ANSI = 2;
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003);
constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020);
constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FB);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FC);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FF);
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109);

// Values that ReadMultiple hands out are the caller's, freed with these.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);
// Clears the first cVariants entries of rgvars, each as PropVariantClear clears one, leaving them
// VT_EMPTY.
HRESULT WINAPI FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);
#endif
