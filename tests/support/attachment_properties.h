// The one check that an attachment came back with every property it had: what the round-trip
// tests of links and of the command-line client compare, by our own reader's values.
#pragma once

#include "platform/embedded/store/message_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace testing_support {

// Every value of the attachment but its data and the size the store computes from it.
inline std::map<ULONG, embedded::PropertyValue>
ComparedAttachmentValues(const embedded::AttachmentData& attachment) {
    std::map<ULONG, embedded::PropertyValue> kept;
    for (const auto& [id, value] : attachment.Values()) {
        if (PROP_ID(value.tag) != PROP_ID(PR_ATTACH_DATA_BIN) &&
            PROP_ID(value.tag) != PROP_ID(PR_ATTACH_SIZE)) {
            kept[id] = value;
        }
    }
    return kept;
}

inline std::string DescribeValue(const embedded::PropertyValue& value) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08X", static_cast<unsigned>(value.tag));
    return std::string(tag) + " number=" + std::to_string(value.number) + " bytes=" + value.bytes +
           " wide=" + std::to_string(value.wide.size());
}

// The same values, tags and types before and after, none missing and none new.
inline void ExpectSameAttachmentValues(const embedded::AttachmentData& before,
                                       const embedded::AttachmentData& after) {
    const auto was = ComparedAttachmentValues(before);
    const auto now = ComparedAttachmentValues(after);
    for (const auto& [id, value] : was) {
        SCOPED_TRACE(DescribeValue(value));
        const auto back = now.find(id);
        ASSERT_NE(back, now.end()) << "missing after the reattach";
        EXPECT_EQ(back->second.tag, value.tag);
        EXPECT_EQ(back->second.number, value.number);
        EXPECT_EQ(back->second.bytes, value.bytes);
        EXPECT_EQ(back->second.wide, value.wide);
    }
    for (const auto& [id, value] : now) {
        EXPECT_EQ(was.count(id), 1u) << "new after the reattach: " << DescribeValue(value);
    }
}

} // namespace testing_support
