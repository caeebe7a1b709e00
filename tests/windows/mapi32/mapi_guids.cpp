// The MAPI interface ids that the message objects of the test MAPI32.DLL answer to, defined
// once here from the system's MAPI headers; the OLE ones come from the uuid library.
#define USES_IID_IMAPISession
#define USES_IID_IMAPITable
#define USES_IID_IMAPIProp
#define USES_IID_IMAPIContainer
#define USES_IID_IMAPIFolder
#define USES_IID_IMsgStore
#define USES_IID_IMessage
#define USES_IID_IAttachment

#include <initguid.h>

#include <mapiguid.h>
