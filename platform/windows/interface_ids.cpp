// The interface ids of MAPI's message and attachment objects. The SDK headers only declare
// them and mingw-w64's uuid library has no definition, so the module defines them once here;
// every other id it uses comes from that library.
#include "platform/mapi_interfaces.h"

extern "C" {
extern const IID IID_IMessage = {
    0x00020307, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern const IID IID_IAttachment = {
    0x00020308, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}
