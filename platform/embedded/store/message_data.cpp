// The plain values' conversions and the maker of scratch bytes: text between UTF-8 and the system
// code page (the text as it stands when a conversion fails), FILETIME ticks and calendar times, and
// the property bag's typed setters and getters.
#include "platform/embedded/store/message_data.h"

#include "platform/embedded/unicode/utf16.h"
#include "platform/win32_text.h"

#include <utility>

namespace embedded {

namespace {

// Text between two code pages through UTF-16; the text as it is when a conversion fails.
std::string Recode(const std::string& text, UINT from, UINT to) {
    // Empty text needs no conversion, and the size limit keeps the length within the int that the
    // Windows conversion calls take.
    if (text.empty() || text.size() > 0x7FFFFFFF) {
        return text;
    }
    const int length = static_cast<int>(text.size());
    // A first call with no buffer only counts the UTF-16 units. Zero or less means the bytes are
    // not valid in `from`, and the text comes back unchanged.
    const int units = MultiByteToWideChar(from, 0, text.data(), length, nullptr, 0);
    if (units <= 0) {
        return text;
    }
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    auto* wideText = reinterpret_cast<LPWSTR>(wide.data());
    MultiByteToWideChar(from, 0, text.data(), length, wideText, units);
    // This is the same counting pass for the target code page. The explicit unit count means no
    // terminator is written or counted.
    const int bytes = WideCharToMultiByte(to, 0, wideText, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return text;
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(to, 0, wideText, units, out.data(), bytes, nullptr, nullptr);
    return out;
}

// It stays null until a platform sets a maker, so NewScratchBytes gives null and written content
// stays in memory.
ScratchMaker scratchMaker = nullptr;

} // namespace

std::string SystemTextFromUtf8(const std::string& utf8) {
    return kSystemTextIsUtf8 ? utf8 : Recode(utf8, CP_UTF8, CP_ACP);
}

std::string Utf8FromSystemText(const std::string& text) {
    return kSystemTextIsUtf8 ? text : Recode(text, CP_ACP, CP_UTF8);
}

FILETIME FileTimeFromTicks(std::int64_t ticks) {
    // The signed ticks go through unsigned so the shift splits the bit pattern without sign
    // extension: ticks 0x100000002 give low word 2 and high word 1.
    const auto bits = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<DWORD>(bits >> 32)};
}

std::int64_t TicksFromFileTime(const FILETIME& time) {
    // A high word with its top bit set gives a negative tick count.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

FILETIME UtcFileTime(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1601-01-01 by the proleptic Gregorian calendar (civil-from-days inverse).
    const int y = year - (month <= 2 ? 1 : 0);
    // The year is counted from March, so February and its leap day fall last. For negative years
    // the division is shifted to floor rather than truncate.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    // Months are counted from March: March is 0 and February is 11.
    const int monthIndex = month + (month > 2 ? -3 : 9);
    // (153 * monthIndex + 2) / 5 gives the days before that month in a March-started year; January
    // (index 10) gives 306.
    const int dayOfYear = (153 * monthIndex + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Worked example for 1970-01-01: y 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080;
    // 4 * 146097 + 135080 - 719468 gives 0.
    const std::int64_t daysFrom1970 = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
    // 134774 is the number of days from 1601-01-01 to 1970-01-01.
    const std::int64_t daysFrom1601 = daysFrom1970 + 134774;
    const std::int64_t seconds = daysFrom1601 * 86400 + hour * 3600 + minute * 60 + second;
    // One second is 10,000,000 FILETIME ticks of 100 ns each.
    return FileTimeFromTicks(seconds * 10000000);
}

ScratchMaker SetScratchMaker(ScratchMaker maker) {
    // It returns the maker set before, so a caller can put it back afterwards.
    return std::exchange(scratchMaker, maker);
}

std::shared_ptr<ScratchBytes> NewScratchBytes() {
    // The result is null both without a maker and when the maker returns null.
    return scratchMaker != nullptr ? scratchMaker() : nullptr;
}

const std::string* ByteSource::Load() const {
    // A read happens only once, whether it succeeds or fails. After a failure, later calls give
    // null without reading again until Forget clears both members.
    if (!loaded && !failed) {
        std::string bytes(static_cast<std::size_t>(Size()), '\0');
        if (ReadAt(0, bytes.data(), bytes.size())) {
            loaded = std::move(bytes);
        } else {
            failed = true;
        }
    }
    // The pointer is into the kept bytes and stays good until Forget runs or the source goes away.
    return loaded ? &*loaded : nullptr;
}

void PropertyBag::SetText(ULONG tag, const std::string& utf8) {
    PropertyValue value;
    value.tag = tag;
    // Only a PT_UNICODE tag stores UTF-16. Any other type is stored as PT_STRING8 holding the
    // UTF-8 bytes as given.
    if (PROP_TYPE(tag) == PT_UNICODE) {
        value.wide = Utf16FromUtf8(utf8);
    } else {
        value.tag = CHANGE_PROP_TYPE(tag, PT_STRING8);
        value.bytes = utf8;
    }
    Put(value);
}

void PropertyBag::SetLong(ULONG tag, LONG number) {
    PropertyValue value;
    // The type is forced to PT_LONG whatever the tag carried.
    value.tag = CHANGE_PROP_TYPE(tag, PT_LONG);
    value.number = number;
    Put(value);
}

void PropertyBag::SetBoolean(ULONG tag, bool flag) {
    PropertyValue value;
    value.tag = CHANGE_PROP_TYPE(tag, PT_BOOLEAN);
    value.number = flag ? 1 : 0;
    Put(value);
}

void PropertyBag::SetTime(ULONG tag, const FILETIME& time) {
    PropertyValue value;
    value.tag = CHANGE_PROP_TYPE(tag, PT_SYSTIME);
    value.number = TicksFromFileTime(time);
    Put(value);
}

void PropertyBag::SetBinary(ULONG tag, const std::string& bytes) {
    PropertyValue value;
    value.tag = CHANGE_PROP_TYPE(tag, PT_BINARY);
    value.bytes = bytes;
    Put(value);
}

const std::map<ULONG, PropertyValue>& PropertyBag::Values() const {
    // The empty static map lets callers get a reference even before the bag has a map.
    static const ValueMap none;
    return values ? *values : none;
}

PropertyBag::ValueMap& PropertyBag::Own() {
    if (!values) {
        values = std::make_shared<ValueMap>();
    } else if (values.use_count() > 1) {
        values = std::make_shared<ValueMap>(std::as_const(*values));
    }
    return *values;
}

void PropertyBag::Put(const PropertyValue& value) {
    // The key is the identifier alone, so the same identifier with another type replaces the
    // earlier value.
    Own()[PROP_ID(value.tag)] = value;
}

void PropertyBag::Put(PropertyValue&& value) {
    // The identifier is read before the value is moved into the map.
    const ULONG id = PROP_ID(value.tag);
    Own()[id] = std::move(value);
}

void PropertyBag::Remove(ULONG tag) {
    // Checking first keeps a bag that shares its map from copying it only to erase nothing.
    if (values && values->count(PROP_ID(tag)) > 0) {
        Own().erase(PROP_ID(tag));
    }
}

const PropertyValue* PropertyBag::Find(ULONG tag) const {
    if (!values) {
        return nullptr;
    }
    auto it = values->find(PROP_ID(tag));
    return it == values->end() ? nullptr : &it->second;
}

PropertyValue* PropertyBag::Find(ULONG tag) {
    // The lookup goes through the const side first, so a missing tag makes no copy of a shared
    // map.
    if (std::as_const(*this).Find(tag) == nullptr) {
        return nullptr;
    }
    return &Own().find(PROP_ID(tag))->second;
}

std::optional<std::string> PropertyBag::Text(ULONG tag) const {
    const PropertyValue* value = Find(tag);
    if (value == nullptr) {
        return std::nullopt;
    }
    // A value of any type other than PT_STRING8 or PT_UNICODE gives nullopt rather than being
    // converted.
    if (PROP_TYPE(value->tag) == PT_STRING8) {
        return value->bytes;
    }
    if (PROP_TYPE(value->tag) == PT_UNICODE) {
        return Utf8FromUtf16(value->wide);
    }
    return std::nullopt;
}

std::optional<LONG> PropertyBag::Long(ULONG tag) const {
    const PropertyValue* value = Find(tag);
    if (value == nullptr || PROP_TYPE(value->tag) != PT_LONG) {
        return std::nullopt;
    }
    return static_cast<LONG>(value->number);
}

std::optional<FILETIME> PropertyBag::Time(ULONG tag) const {
    const PropertyValue* value = Find(tag);
    if (value == nullptr || PROP_TYPE(value->tag) != PT_SYSTIME) {
        return std::nullopt;
    }
    return FileTimeFromTicks(value->number);
}

std::optional<std::string> PropertyBag::Binary(ULONG tag) const {
    const PropertyValue* value = Find(tag);
    // A binary whose content cannot be read from its file counts as absent.
    if (value == nullptr || PROP_TYPE(value->tag) != PT_BINARY || value->Bytes() == nullptr) {
        return std::nullopt;
    }
    return *value->Bytes();
}

// These members are defaulted here, where MessageData is a complete type.
AttachmentData::AttachmentData() = default;
AttachmentData::AttachmentData(const AttachmentData& other) = default;
AttachmentData& AttachmentData::operator=(const AttachmentData& other) = default;
AttachmentData::AttachmentData(AttachmentData&&) noexcept = default;
AttachmentData& AttachmentData::operator=(AttachmentData&&) noexcept = default;
AttachmentData::~AttachmentData() = default;

} // namespace embedded
