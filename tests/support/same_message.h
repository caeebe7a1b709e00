// A message compared with another value by value, its recipients and its attachments too, and
// the messages embedded in them at any depth: what a detach and a reattach must give back.
#pragma once

#include "platform/embedded/store/message_data.h"
#include "platform/mapi_tags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace testing_support {

inline std::string DescribeValue(const embedded::PropertyValue& value) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08X", static_cast<unsigned>(value.tag));
    return std::string(tag) + " number=" + std::to_string(value.number) + " bytes=" + value.bytes +
           " wide=" + std::to_string(value.wide.size());
}

// The values the store computes are not the message's own: the size of an attachment.
inline bool ComputedValue(ULONG tag) {
    return PROP_ID(tag) == PROP_ID(PR_ATTACH_SIZE);
}

inline void ExpectSameValues(const embedded::PropertyBag& before,
                             const embedded::PropertyBag& after) {
    for (const auto& [id, value] : before.Values()) {
        if (ComputedValue(value.tag)) {
            continue;
        }
        SCOPED_TRACE(DescribeValue(value));
        const embedded::PropertyValue* found = after.Find(value.tag);
        ASSERT_NE(found, nullptr) << "missing after the reattach";
        EXPECT_EQ(found->tag, value.tag);
        EXPECT_EQ(found->number, value.number);
        EXPECT_EQ(found->bytes, value.bytes);
        EXPECT_EQ(found->wide, value.wide);
    }
    for (const auto& [id, value] : after.Values()) {
        if (!ComputedValue(value.tag)) {
            EXPECT_NE(before.Find(value.tag), nullptr)
                << "new after the reattach: " << DescribeValue(value);
        }
    }
}

// Attachments are matched in the order of their numbers; `where` names the message in failures.
inline void ExpectSameMessage(const embedded::MessageData& before,
                              const embedded::MessageData& after, const std::string& where) {
    SCOPED_TRACE(where);
    ExpectSameValues(before, after);
    ASSERT_EQ(after.recipients.size(), before.recipients.size());
    for (std::size_t i = 0; i < before.recipients.size(); ++i) {
        ExpectSameValues(before.recipients[i], after.recipients[i]);
    }
    ASSERT_EQ(after.attachments.size(), before.attachments.size());
    auto back = after.attachments.begin();
    for (const auto& [number, attachment] : before.attachments) {
        const std::string name = attachment.Text(PR_DISPLAY_NAME).value_or("?");
        SCOPED_TRACE("attachment " + name);
        ExpectSameValues(attachment, back->second);
        EXPECT_EQ(back->second.Content(), attachment.Content());
        ASSERT_EQ(back->second.embedded != nullptr, attachment.embedded != nullptr);
        if (attachment.embedded) {
            ExpectSameMessage(*attachment.embedded, *back->second.embedded, where + "/" + name);
        }
        ++back;
    }
}

} // namespace testing_support
