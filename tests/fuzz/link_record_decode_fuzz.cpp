// libFuzzer target for the record a link carries (PR_LINK_RECORD): the input is the record's
// bytes. A record read back is written again byte for byte, and every value in it becomes a
// property value again. Built by scripts/fuzz, not by the normal build.
#include "links/link_record.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    LinkRecord record;
    if (!DecodeLinkRecord(data, size, record)) {
        return 0;
    }
    const std::vector<BYTE> again = EncodeLinkRecord(record);
    if (again != std::vector<BYTE>(data, data + size)) {
        std::abort();
    }
    RecordedValues values;
    for (const RecordedProperty& property : record.properties) {
        if (!values.Add(property.tag, property.value)) {
            std::abort();
        }
    }
    for (ULONG i = 0; i < values.Count(); ++i) {
        std::vector<BYTE> bytes;
        if (!ValueBytes(values.Values()[i], bytes)) {
            std::abort();
        }
    }
    return 0;
}
