// The size of a fixed-size property value, as every layout that stores one (a ".msg" file's
// property entries, a link's record) counts it.
#pragma once

#include "platform/mapi_types.h"

// The bytes of one value of a fixed-size type, a CLSID's 16 among them; 0 for every other type.
inline constexpr ULONG FixedValueSize(ULONG type) {
    switch (type) {
    case PT_I2:
    case PT_BOOLEAN:
        return 2;
    case PT_LONG:
    case PT_FLOAT:
        return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME:
        return 8;
    case PT_CLSID:
        return 16;
    default:
        return 0;
    }
}
