// The MAPI object interfaces that the module calls: properties, folders, messages, attachments,
// tables, the message store and the session. Method order and parameters are the platform's.
#pragma once

#include "platform/mapi_types.h"
#include "platform/ole_storage.h"

#ifdef _WIN32
#include <mapix.h>
#include <mapiguid.h>
#else
// Declared only, so this code can hold and pass pointers to these interfaces but can neither call
// their methods nor learn their size.
struct IMAPIAdviseSink;
using LPMAPIADVISESINK = IMAPIAdviseSink*;
struct IMAPIProgress;
using LPMAPIPROGRESS = IMAPIProgress*;
struct IAddrBook;
using LPADRBOOK = IAddrBook*;
struct IProfSect;
using LPPROFSECT = IProfSect*;
struct IMsgServiceAdmin;
using LPSERVICEADMIN = IMsgServiceAdmin*;

// These forward declarations let the aliases exist before their structs are defined;
// IMAPIFolder::CreateFolder, for one, names LPMAPIFOLDER inside IMAPIFolder's own body.
struct IMAPITable;
using LPMAPITABLE = IMAPITable*;
struct IMAPIFolder;
using LPMAPIFOLDER = IMAPIFolder*;
struct IMessage;
using LPMESSAGE = IMessage*;
struct IAttach;
using LPATTACH = IAttach*;
// Never defined here: NotifyNewMail only passes a pointer to it.
struct NOTIFICATION;
using LPNOTIFICATION = NOTIFICATION*;

// Every member is pure virtual and no data is declared, so an object is reached only through its
// vtable, laid out slot by slot as the platform's. Adding, removing or reordering a method shifts
// each later slot and sends calls on objects made elsewhere to the wrong method. Lifetime comes
// from IUnknown's AddRef and Release.
struct IMAPIProp : IUnknown {
    // In MAPI the MAPIERROR answered is a single buffer, freed with MAPIFreeBuffer.
    virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags,
                                                   LPMAPIERROR* lppMAPIError) = 0;
    // Changes made with SetProps or DeleteProps are kept only once this succeeds;
    // KEEP_OPEN_READWRITE in ulFlags leaves the object usable afterwards.
    virtual HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) = 0;
    // A null tag array asks for every property. A missing property comes back as a value of type
    // PT_ERROR, and the call then answers MAPI_W_ERRORS_RETURNED, a success code, so each value's
    // type must be checked. The value array is one buffer for MAPIFreeBuffer.
    virtual HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags,
                                               ULONG* lpcValues, LPSPropValue* lppPropArray) = 0;
    // The tag array answered is freed with MAPIFreeBuffer.
    virtual HRESULT STDMETHODCALLTYPE GetPropList(ULONG ulFlags,
                                                  LPSPropTagArray* lppPropTagArray) = 0;
    // A property too large for GetProps to return whole is read here as a stream, by passing
    // IID_IStream through lpiid.
    virtual HRESULT STDMETHODCALLTYPE OpenProperty(ULONG ulPropTag, LPCIID lpiid,
                                                   ULONG ulInterfaceOptions, ULONG ulFlags,
                                                   LPUNKNOWN* lppUnk) = 0;
    // lppProblems may be null; a problem array, when one is answered, is a MAPI buffer.
    virtual HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                               LPSPropProblemArray* lppProblems) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray,
                                                  LPSPropProblemArray* lppProblems) = 0;
    // Copies everything except the interfaces in rgiidExclude and the properties in
    // lpExcludeProps, so with no exclusions the whole object is copied.
    virtual HRESULT STDMETHODCALLTYPE CopyTo(ULONG ciidExclude, LPCIID rgiidExclude,
                                             LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
                                             LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                             LPVOID lpDestObj, ULONG ulFlags,
                                             LPSPropProblemArray* lppProblems) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam,
                                                LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                                LPVOID lpDestObj, ULONG ulFlags,
                                                LPSPropProblemArray* lppProblems) = 0;
    // The names answered, with the tag array when MAPI makes one, are MAPI buffers for
    // MAPIFreeBuffer.
    virtual HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* lppPropTags,
                                                      LPGUID lpPropSetGuid, ULONG ulFlags,
                                                      ULONG* lpcPropNames,
                                                      LPMAPINAMEID** lpppPropNames) = 0;
    // Named properties get ids from 0x8000 up, and these differ from one store to another, so tags
    // are looked up on the object they are used with; MAPI_CREATE in ulFlags makes ids for names
    // not yet known.
    virtual HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames,
                                                      ULONG ulFlags,
                                                      LPSPropTagArray* lppPropTags) = 0;

  protected:
    // Protected and non-virtual, so code outside the interfaces cannot delete through an interface
    // pointer; an object is let go only through Release.
    ~IMAPIProp() = default;
};
using LPMAPIPROP = IMAPIProp*;

// Reads go through a cursor that SeekRow, FindRow and QueryRows move, while SetColumns, Restrict
// and SortTable change what later reads return.
struct IMAPITable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags,
                                                   LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                                             ULONG* lpulConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
    // Fixes which properties each row returns, and in what order; where a row has no value for a
    // column, that value comes back typed PT_ERROR.
    virtual HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryColumns(ULONG ulFlags,
                                                   LPSPropTagArray* lpPropTagArray) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRowCount(ULONG ulFlags, ULONG* lpulCount) = 0;
    // lplRowsSought can be smaller than lRowCount when the cursor reaches either end; a negative
    // count moves it back.
    virtual HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK bkOrigin, LONG lRowCount,
                                              LONG* lplRowsSought) = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator,
                                                    ULONG* lpulDenominator) = 0;
    // Searches from bkOrigin for the first row that matches and leaves the cursor on it.
    virtual HRESULT STDMETHODCALLTYPE FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin,
                                              ULONG ulFlags) = 0;
    // A null restriction removes the one in force.
    virtual HRESULT STDMETHODCALLTYPE Restrict(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
    // Each bookmark made here holds table resources until it is passed to FreeBookmark.
    virtual HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK* lpbkPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK bkPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySortOrder(LPSSortOrderSet* lppSortCriteria) = 0;
    // Answers at most lRowCount rows from the cursor and moves it past them; an empty set means
    // the cursor was already at the end. The set is freed with FreeProws, which frees each row's
    // values too.
    virtual HRESULT STDMETHODCALLTYPE QueryRows(LONG lRowCount, ULONG ulFlags,
                                                LPSRowSet* lppRows) = 0;
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey,
                                                ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
                                                ULONG* lpulMoreRows) = 0;
    virtual HRESULT STDMETHODCALLTYPE CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey,
                                                  ULONG ulFlags, ULONG* lpulRowCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG ulFlags, ULONG ulTimeout,
                                                        ULONG* lpulTableStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey,
                                                       LPBYTE lpbInstanceKey,
                                                       ULONG* lpcbCollapseState,
                                                       LPBYTE* lppbCollapseState) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG ulFlags, ULONG cbCollapseState,
                                                       LPBYTE pbCollapseState,
                                                       BOOKMARK* lpbkLocation) = 0;

  protected:
    ~IMAPITable() = default;
};

struct IMAPIContainer : IMAPIProp {
    // Rows of the contents table describe the container's messages, and each row's entry id can be
    // passed to OpenEntry.
    virtual HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // Rows here describe the subcontainers, such as a folder's subfolders.
    virtual HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // With lpInterface null the object's standard interface is answered, typed as IUnknown in
    // lppUnk and cast by the caller, and lpulObjType tells what kind of object it is; MAPI_MODIFY
    // in ulFlags asks for write access.
    virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                LPCIID lpInterface, ULONG ulFlags,
                                                ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction lpRestriction,
                                                        LPENTRYLIST lpContainerList,
                                                        ULONG ulSearchFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG ulFlags,
                                                        LPSRestriction* lppRestriction,
                                                        LPENTRYLIST* lppContainerList,
                                                        ULONG* lpulSearchState) = 0;

  protected:
    ~IMAPIContainer() = default;
};
using LPMAPICONTAINER = IMAPIContainer*;

struct IMAPIFolder : IMAPIContainer {
    // The new message is in the folder only after its SaveChanges succeeds; if it is released
    // before that, it is discarded.
    virtual HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID lpInterface, ULONG ulFlags,
                                                    LPMESSAGE* lppMessage) = 0;
    // MESSAGE_MOVE in ulFlags moves the listed messages instead of copying them.
    virtual HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface,
                                                   LPVOID lpDestFolder, ULONG_PTR ulUIParam,
                                                   LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam,
                                                     LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    // OPEN_IF_EXISTS in ulFlags opens the folder of that name if there is one, instead of failing.
    virtual HRESULT STDMETHODCALLTYPE CreateFolder(ULONG ulFolderType, LPSTR lpszFolderName,
                                                   LPSTR lpszFolderComment, LPCIID lpInterface,
                                                   ULONG ulFlags, LPMAPIFOLDER* lppFolder) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                 LPCIID lpInterface, LPVOID lpDestFolder,
                                                 LPSTR lpszNewFolderName, ULONG_PTR ulUIParam,
                                                 LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                   ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                                   ULONG ulFlags) = 0;
    // A null list applies to every message in the folder; CLEAR_READ_FLAG in ulFlags marks them
    // unread.
    virtual HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam,
                                                   LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                       ULONG ulFlags, ULONG* lpulMessageStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                       ULONG ulNewStatus, ULONG ulNewStatusMask,
                                                       ULONG* lpulOldStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet lpSortCriteria,
                                                       ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                                  ULONG ulFlags) = 0;

  protected:
    ~IMAPIFolder() = default;
};

// Recipients and attachments are reached through their own tables, and changes to either are kept
// only by the message's SaveChanges.
struct IMessage : IMAPIProp {
    virtual HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // The number comes from the PR_ATTACH_NUM column of the attachment table.
    virtual HRESULT STDMETHODCALLTYPE OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface,
                                                 ULONG ulFlags, LPATTACH* lppAttach) = 0;
    // The new attachment's number is answered through lpulAttachmentNum; the attachment's own
    // SaveChanges must come before the message's, or it is not kept.
    virtual HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID lpInterface, ULONG ulFlags,
                                                   ULONG* lpulAttachmentNum,
                                                   LPATTACH* lppAttach) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam,
                                                   LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // ulFlags tells whether lpMods adds, modifies or replaces recipients; with no flag the list
    // replaces them all.
    virtual HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) = 0;
    virtual HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG ulFlags) = 0;

  protected:
    ~IMessage() = default;
};

// Adds no methods: an attachment is read and written only through IMAPIProp, with large contents
// through OpenProperty.
struct IAttach : IMAPIProp {
  protected:
    ~IAttach() = default;
};

struct IMsgStore : IMAPIProp {
    virtual HRESULT STDMETHODCALLTYPE Advise(ULONG cbEntryID, LPENTRYID lpEntryID,
                                             ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                                             ULONG* lpulConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1,
                                                      ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                                      ULONG ulFlags, ULONG* lpulResult) = 0;
    // A null entry id opens the store's root folder.
    virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                LPCIID lpInterface, ULONG ulFlags,
                                                ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPSTR lpszMessageClass, ULONG ulFlags,
                                                       ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPSTR lpszMessageClass, ULONG ulFlags,
                                                       ULONG* lpcbEntryID, LPENTRYID* lppEntryID,
                                                       LPSTR* lppszExplicitClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG ulFlags,
                                                            LPMAPITABLE* lppTable) = 0;
    // lpulFlags works both ways: the caller's logoff flags go in, and the store answers with what
    // it did.
    virtual HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* lpulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                  ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE lpMessage, ULONG ulLockState) = 0;
    virtual HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG ulFlags, ULONG cbEntryID,
                                                  LPENTRYID lpEntryID) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyNewMail(LPNOTIFICATION lpNotification) = 0;

  protected:
    ~IMsgStore() = default;
};
using LPMDB = IMsgStore*;

// A logged-on profile: each row of the stores table describes one message store, and that row's
// entry id goes to OpenMsgStore.
struct IMAPISession : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags,
                                                   LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // MDB_WRITE in ulFlags asks for write access; MDB_NO_DIALOG keeps any logon prompt from
    // showing.
    virtual HRESULT STDMETHODCALLTYPE OpenMsgStore(ULONG_PTR ulUIParam, ULONG cbEntryID,
                                                   LPENTRYID lpEntryID, LPCIID lpInterface,
                                                   ULONG ulFlags, LPMDB* lppMDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenAddressBook(ULONG_PTR ulUIParam, LPCIID lpInterface,
                                                      ULONG ulFlags, LPADRBOOK* lppAdrBook) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface,
                                                         ULONG ulFlags,
                                                         LPPROFSECT* lppProfSect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatusTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID,
                                                LPCIID lpInterface, ULONG ulFlags,
                                                ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1,
                                                      ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                                      ULONG ulFlags, ULONG* lpulResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(ULONG cbEntryID, LPENTRYID lpEntryID,
                                             ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                                             ULONG* lpulConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG ulConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE MessageOptions(ULONG_PTR ulUIParam, ULONG ulFlags,
                                                     LPSTR lpszAdrType, LPMESSAGE lpMessage) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDefaultMessageOpt(LPSTR lpszAdrType, ULONG ulFlags,
                                                             ULONG* lpcValues,
                                                             LPSPropValue* lppOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAdrTypes(ULONG ulFlags, ULONG* lpcAdrTypes,
                                                   LPSTR** lpppszAdrTypes) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryIdentity(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    // Ends the session's use of its stores; the session object still needs Release afterwards.
    virtual HRESULT STDMETHODCALLTYPE Logoff(ULONG_PTR ulUIParam, ULONG ulFlags,
                                             ULONG ulReserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultStore(ULONG ulFlags, ULONG cbEntryID,
                                                      LPENTRYID lpEntryID) = 0;
    virtual HRESULT STDMETHODCALLTYPE AdminServices(ULONG ulFlags,
                                                    LPSERVICEADMIN* lppServiceAdmin) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowForm(ULONG_PTR ulUIParam, LPMDB lpMsgStore,
                                               LPMAPIFOLDER lpParentFolder, LPCIID lpInterface,
                                               ULONG ulMessageToken, LPMESSAGE lpMessageSent,
                                               ULONG ulFlags, ULONG ulMessageStatus,
                                               ULONG ulMessageFlags, ULONG ulAccess,
                                               LPSTR lpszMessageClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareForm(LPCIID lpInterface, LPMESSAGE lpMessage,
                                                  ULONG* lpulMessageToken) = 0;

  protected:
    ~IMAPISession() = default;
};
using LPMAPISESSION = IMAPISession*;

// MAPI's interface ids all share the OLE base {000203xx-0000-0000-C000-000000000046}.
inline constexpr IID MapiInterfaceId(DWORD data1) {
    // Only data1 varies: MapiInterfaceId(0x00020307) gives {00020307-0000-0000-C000-000000000046}.
    return {data1, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}
// Built at compile time, and inline, so there is one definition however many files include this
// header. Off Windows only: on Windows the ids come from mapiguid.h, included above.
inline constexpr IID IID_IMAPISession = MapiInterfaceId(0x00020300);
inline constexpr IID IID_IMAPITable = MapiInterfaceId(0x00020301);
inline constexpr IID IID_IMAPIProp = MapiInterfaceId(0x00020303);
inline constexpr IID IID_IMsgStore = MapiInterfaceId(0x00020306);
inline constexpr IID IID_IMessage = MapiInterfaceId(0x00020307);
inline constexpr IID IID_IAttachment = MapiInterfaceId(0x00020308);
inline constexpr IID IID_IMAPIContainer = MapiInterfaceId(0x0002030B);
inline constexpr IID IID_IMAPIFolder = MapiInterfaceId(0x0002030C);
#endif

// The class of a compound file that holds a mail message (".msg"). Not in the platform's
// headers, so ours on every build.
inline constexpr CLSID CLSID_MailMessage = {
    0x00020D0B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
