// How property values are laid out in the streams of an Outlook item file: a fixed-size value
// in its bytes (in the property stream's entry, or one after another in the one stream of a
// fixed-size multi-valued property), and the lengths stream that lists the values of a
// multi-valued string or binary property, each in a stream of its own.
#pragma once

#include "platform/embedded/store/message_data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embedded {

// The bytes of one value of a fixed-size type that the store keeps (a CLSID among them); 0 for
// other types, errors among them.
std::size_t MsgFixedValueSize(ULONG type);

// `data` holds MsgFixedValueSize(type) bytes.
void DecodeMsgFixedValue(ULONG type, const std::uint8_t* data, PropertyValue& value);
// Writes MsgFixedValueSize(type) bytes, the unused ones of a narrow type as zeros.
void EncodeMsgFixedValue(const PropertyValue& value, ULONG type, std::uint8_t* out);

// The code page of 8-bit text when a message names none.
constexpr std::uint32_t kMsgWesternCodePage = 1252;

// The ANSI code page that a Windows locale id (a message's PR_MESSAGE_LOCALE_ID) writes its
// 8-bit text in.
std::uint32_t MsgCodePageOfLocale(std::uint32_t localeId);

// The tags that name a message's code page, strongest first.
constexpr ULONG kTagMessageCodePage = 0x3FFD0003;
constexpr ULONG kTagInternetCodePage = 0x3FDE0003;
constexpr ULONG kTagMessageLocale = 0x3FF10003;
// The code page of a message's 8-bit text (and its attachments' and recipients'), from the
// values of those tags it has.
std::uint32_t MsgCodePageFrom(std::optional<std::uint32_t> message,
                              std::optional<std::uint32_t> internet,
                              std::optional<std::uint32_t> locale);

// Text from a string value stream, without the terminating nulls that writers store.
std::u16string DecodeMsgWideText(const std::string& content);
// 8-bit text in the message's code page, as UTF-8; a code page that the platform does not know
// reads as the western one.
std::string DecodeMsgNarrowText(const std::string& content, std::uint32_t codePage);
// UTF-8 text as the bytes of an 8-bit value stream in `codePage`, without terminator, when the
// code page has a byte for every character and the bytes read back as the same text; nothing
// otherwise. A code page of more than one byte a character takes ASCII text only.
std::optional<std::string> EncodeMsgNarrowText(const std::string& utf8, std::uint32_t codePage);
// Text of either width as the UTF-16LE bytes that a Unicode value stream holds, without
// terminator.
std::string EncodeMsgWideText(const PropertyValue& text, ULONG type);

// True for the multi-valued types whose values lie one after another in one stream.
bool IsMsgFixedArrayType(ULONG type);
// The values of a fixed-size multi-valued property from its stream; nothing when the stream
// is not a whole number of values.
std::optional<std::vector<PropertyValue>> DecodeMsgFixedArray(ULONG tag,
                                                              const std::string& content);
std::string EncodeMsgFixedArray(const PropertyValue& value);

// True for the multi-valued types whose values each have a stream (strings and binaries).
bool IsMsgValueListType(ULONG type);
// The length of each value that a lengths stream lists; nothing when it is not a whole number
// of entries.
std::optional<std::vector<std::uint32_t>> DecodeMsgLengths(ULONG type, const std::string& lengths);
std::string EncodeMsgLengths(ULONG type, const std::vector<std::uint32_t>& lengths);

} // namespace embedded
