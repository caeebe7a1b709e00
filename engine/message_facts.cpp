// How the facts are read: in one call, each cut to whole characters and cleaned for a file name;
// the domain follows the sender's "@", and the received date and time are local time with the
// options' separators.
#include "engine/message_facts.h"

#include "engine/mail_folder_path.h"
#include "base/name_characters.h"
#include "base/name_cut.h"
#include "base/bounded_text.h"
#include "platform/mapi_buffer.h"
#include "platform/mapi_functions.h"
#include "platform/mapi_tags.h"
#include "platform/win32_time.h"

namespace {

// The order of these columns matches the tag array in GatherMessageFacts, and each value is read
// back by its index. A new fact needs an entry in both, in the same place, with kFactColumnCount
// kept last as the count.
enum FactColumn : ULONG {
    kParentEntryId,
    kSenderEmail,
    kSenderAddressType,
    kSenderName,
    kNormalizedSubject,
    kSubject,
    kDeliveryTime,
    kFactColumnCount,
};

// A property the message lacks comes back under another tag, so a value is used only when its tag
// matches exactly.
bool Has(const SPropValue& value, ULONG tag) {
    return value.ulPropTag == tag;
}

// The delivery time as local calendar fields; false when it cannot be converted.
bool LocalCalendarTime(const FILETIME& utc, SYSTEMTIME& local) {
    FILETIME localTime;
    return FileTimeToLocalFileTime(&utc, &localTime) && FileTimeToSystemTime(&localTime, &local);
}

} // namespace

HRESULT ExtractDomain(LPCSTR address, LPSTR out, std::size_t size, LPCSTR defaultText) {
    LPCSTR at = address == nullptr ? nullptr : SzFindCh(address, '@');
    if (at != nullptr) {
        CopyNamePart(out, size, at + 1);
        return S_OK;
    }
    if (defaultText == nullptr) {
        return MAPI_E_NOT_FOUND;
    }
    BoundedCopy(out, size, defaultText);
    return S_OK;
}

void FormatReceivedDate(const MessageContext& context, LPSTR out, std::size_t size,
                        const FILETIME& deliveryTime) {
    SYSTEMTIME local;
    // When the time cannot be converted, `out` keeps what it held, which is the zeroed array of a
    // new record.
    if (!LocalCalendarTime(deliveryTime, local)) {
        return;
    }
    const char* separator = context.options->dateSeparator;
    // With separator "-" this writes a four-digit year, then two-digit month and day joined by it.
    // A long separator can overflow the buffer; the cut text then loses any broken trailing
    // character.
    if (BoundedFormat(out, size, "%04d%s%02d%s%02d", local.wYear, separator, local.wMonth,
                      separator, local.wDay) == STRSAFE_E_INSUFFICIENT_BUFFER) {
        TrimBrokenTrailingCharacter(out);
    }
}

void FormatReceivedTime(const MessageContext& context, LPSTR out, std::size_t size,
                        const FILETIME& deliveryTime) {
    SYSTEMTIME local;
    if (!LocalCalendarTime(deliveryTime, local)) {
        return;
    }
    const char* separator = context.options->timeSeparator;
    if (BoundedFormat(out, size, "%02d%s%02d%s%02d", local.wHour, separator, local.wMinute,
                      separator, local.wSecond) == STRSAFE_E_INSUFFICIENT_BUFFER) {
        TrimBrokenTrailingCharacter(out);
    }
}

HRESULT GatherMessageFacts(MessageContext& context) {
    // This runs once per record, so later calls cost nothing and return S_OK, even when the first
    // read failed.
    if (context.factsGathered) {
        return S_OK;
    }
    SizedSPropTagArray(kFactColumnCount, columns) = {
        kFactColumnCount,
        {PR_PARENT_ENTRYID, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE, PR_SENDER_NAME,
         PR_NORMALIZED_SUBJECT, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME}};
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    HRESULT hr = context.message->GetProps(reinterpret_cast<LPSPropTagArray>(&columns), 0, &count,
                                           values.Out());
    // Unless all seven values came back, nothing is copied and the record keeps its defaults: the
    // unknown domain and the placeholder sender name.
    if (SUCCEEDED(hr) && values && count == kFactColumnCount) {
        if (Has(values[kSenderEmail], PR_SENDER_EMAIL_ADDRESS)) {
            CopyNamePart(context.senderEmail, sizeof(context.senderEmail),
                         values[kSenderEmail].Value.lpszA);
            context.senderEmailClean = CleanName(context.senderEmail);
            ExtractDomain(context.senderEmail, context.senderDomain, sizeof(context.senderDomain),
                          kUnknownDomain);
        }
        if (Has(values[kSenderName], PR_SENDER_NAME)) {
            CopyNamePart(context.senderName, sizeof(context.senderName),
                         values[kSenderName].Value.lpszA);
        }
        // This runs even without PR_SENDER_NAME, so the placeholder name from the constructor is
        // cleaned as well.
        context.senderNameClean = CleanName(context.senderName);
        if (Has(values[kSenderAddressType], PR_SENDER_ADDRTYPE)) {
            BoundedCopy(context.senderAddressType, sizeof(context.senderAddressType),
                        values[kSenderAddressType].Value.lpszA);
        }
        LPCSTR subject = nullptr;
        // The normalized subject is preferred; the plain subject is used only when it is missing.
        if (Has(values[kNormalizedSubject], PR_NORMALIZED_SUBJECT)) {
            subject = values[kNormalizedSubject].Value.lpszA;
        } else if (Has(values[kSubject], PR_SUBJECT)) {
            subject = values[kSubject].Value.lpszA;
        }
        if (subject != nullptr) {
            // The full subject is only bounded, while the short one is cut to whole characters;
            // only the short one is cleaned for file names.
            BoundedCopy(context.subjectFull, sizeof(context.subjectFull), subject);
            CopyNamePart(context.subjectShort, sizeof(context.subjectShort), subject);
            context.subjectClean = CleanName(context.subjectShort);
        }
        if (Has(values[kDeliveryTime], PR_MESSAGE_DELIVERY_TIME)) {
            const FILETIME& delivered = values[kDeliveryTime].Value.ft;
            FormatReceivedDate(context, context.receivedDate, sizeof(context.receivedDate),
                               delivered);
            FormatReceivedTime(context, context.receivedTime, sizeof(context.receivedTime),
                               delivered);
        }
        // The folder path is built only when the options name subfolders after the mail folder.
        if (Has(values[kParentEntryId], PR_PARENT_ENTRYID) &&
            context.options->subfolderMode == kMailFolderSubfolder) {
            BuildMailFolderPath(context, &values[kParentEntryId].Value.bin, context.mailFolderPath,
                                sizeof(context.mailFolderPath));
        }
    }
    // The flag is set even after a failed read, so the read is never retried for this record.
    context.factsGathered = true;
    // The result is that of GetProps, which can succeed with a warning while some values are
    // missing.
    return hr;
}
