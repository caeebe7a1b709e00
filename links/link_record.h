// The link record: what a link carries besides its three published values so that the attachment
// it stands for can be rebuilt as it was. It is one binary value of the link, in a layout of its
// own (link_record.cpp), written by the module and read back as input from anyone: a record that
// is not whole and sound is no record, and the link is then reattached from its path alone.
#pragma once

#include "base/sha256.h"
#include "platform/mapi_types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A fixed tag in the range of the client's own non-transmittable properties, not a named
// property: making or removing a link never touches the message's map of names.
inline constexpr ULONG PR_LINK_RECORD = PROP_TAG(PT_BINARY, 0x61F0);

// A record bigger than this is no record.
inline constexpr std::size_t kLinkRecordLimit = 1024 * 1024;

// The flag of a link that stands for an embedded message, saved as a ".msg" file.
inline constexpr WORD kLinkRecordEmbeddedMessage = 0x0001;
// Beside kLinkRecordEmbeddedMessage: the embedded message held no PR_STORE_SUPPORT_MASK, which
// its ".msg" file's message holds all the same, so the reattach leaves it out.
inline constexpr WORD kLinkRecordNoStoreSupportMask = 0x0002;

// The name of a named property (identifier 0x8000 and above), by which it is found again in a
// message whose map of names gives it another identifier.
struct RecordedName {
    GUID guid{};
    ULONG kind = MNID_ID;
    LONG id = 0;
    std::basic_string<WCHAR> text;
};

// One property of the attachment: its tag with its type as stored, its name when it has one, and
// its value in the record's bytes (ValueBytes).
struct RecordedProperty {
    ULONG tag = 0;
    std::optional<RecordedName> name;
    std::vector<BYTE> value;
};

struct LinkRecord {
    WORD flags = 0;
    // The saved file as it was written.
    ULONGLONG size = 0;
    Sha256Digest sha256{};
    std::vector<RecordedProperty> properties;
};

std::vector<BYTE> EncodeLinkRecord(const LinkRecord& record);

// False, with `record` left empty, for anything that is not a whole and sound record of a
// known version, or is bigger than kLinkRecordLimit.
bool DecodeLinkRecord(const BYTE* bytes, std::size_t size, LinkRecord& record);

// The value of `value` in the record's bytes; false for a type the record does not hold (an
// object, an error, a type unknown here).
bool ValueBytes(const SPropValue& value, std::vector<BYTE>& bytes);

// Recorded values made into property values again. The values point into storage that the
// object holds, so they live as long as it does.
class RecordedValues {
  public:
    // False, and nothing added, when the bytes do not fit the tag's type.
    bool Add(ULONG tag, const std::vector<BYTE>& bytes);
    ULONG Count() const { return static_cast<ULONG>(values.size()); }
    LPSPropValue Values() { return values.data(); }

  private:
    void* Hold(std::size_t size);

    std::vector<SPropValue> values;
    std::vector<std::vector<ULONGLONG>> storage;
};
