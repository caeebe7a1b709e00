// Detach with links and reattach with the filvex binary give an attachment's named properties
// back under the same names, numbered and by text, with the same values.
#include "platform/embedded/msg_files/msg_file.h"
#include "platform/embedded/store/message_store.h"
#include "platform/embedded/store/named_properties.h"
#include "platform/mapi_tags.h"
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace {

using cli_testing::RunResult;
using embedded::AttachmentDraft;
using embedded::MessageData;
using embedded::MessageDraft;
using embedded::PropertyName;
using embedded::PropertyValue;

const GUID kImageSet = {
    0x96357f7f, 0x59e1, 0x47d0, {0x99, 0xa7, 0x46, 0x51, 0x5c, 0x18, 0x3b, 0x54}};
const GUID kCommonSet = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A named value as a reader sees it: its name, its type and its value.
using NamedValue = std::tuple<std::string, ULONG, std::int64_t, std::u16string>;

std::string Describe(const PropertyName& name) {
    char guid[40];
    std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X}", static_cast<unsigned>(name.guid.Data1),
                  name.guid.Data2, name.guid.Data3);
    if (name.kind == MNID_ID) {
        return guid + std::string("#") + std::to_string(name.id);
    }
    return guid + std::string(":") + std::string(name.text.begin(), name.text.end());
}

// The named values of each attachment, by long file name.
std::map<std::string, std::multiset<NamedValue>> NamedValues(const MessageData& message) {
    std::map<std::string, std::multiset<NamedValue>> all;
    for (const auto& [number, attachment] : message.attachments) {
        auto& values = all[attachment.Text(PR_ATTACH_LONG_FILENAME).value_or("?")];
        for (const auto& [id, value] : attachment.Values()) {
            if (PROP_ID(value.tag) < embedded::kFirstNamedPropertyId) {
                continue;
            }
            const auto name =
                embedded::FindPropertyName(message.namedPropertyStreams, PROP_ID(value.tag));
            values.emplace(name ? Describe(*name) : "unnamed", PROP_TYPE(value.tag), value.number,
                           value.wide);
        }
    }
    return all;
}

class NamedPropertiesRoundTripTest : public cli_testing::CliTest {
  protected:
    MessageData ReadMessage(const std::string& relative) {
        MessageData data;
        EXPECT_EQ(embedded::ReadMsgFile(temp.path() + "/store/" + relative, data), S_OK);
        return data;
    }
};

TEST_F(NamedPropertiesRoundTripTest, AnAttachmentsNamedPropertiesComeBackByName) {
    MessageData message = MessageDraft()
                              .Subject("pictures")
                              .From("Ann Lee", "ann@example.com")
                              .Received(embedded::UtcFileTime(2024, 3, 5, 14, 30))
                              .Attach(AttachmentDraft::File("photo.png", "\x89PNG photo pixels"))
                              .Attach(AttachmentDraft::File("notes.txt", "plain notes"))
                              .Data();
    auto add = [&](const PropertyName& name) {
        const std::optional<ULONG> id =
            embedded::AddPropertyName(message.namedPropertyStreams, name);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    };
    const ULONG height = add({kImageSet, MNID_STRING, 0, u"ImageNaturalHeight"});
    const ULONG width = add({kImageSet, MNID_STRING, 0, u"ImageNaturalWidth"});
    const ULONG reminder = add({kCommonSet, MNID_ID, 0x8503, {}});
    const ULONG label = add({kCommonSet, MNID_STRING, 0, u"Label"});
    auto& photo = message.attachments.at(0);
    photo.SetLong(PROP_TAG(PT_LONG, height), 480);
    photo.SetLong(PROP_TAG(PT_LONG, width), 640);
    photo.SetBoolean(PROP_TAG(PT_BOOLEAN, reminder), true);
    PropertyValue text;
    text.tag = PROP_TAG(PT_UNICODE, label);
    text.wide = u"Ferien \u00e0 Z\u00fcrich";
    message.attachments.at(1).Put(text);
    ASSERT_EQ(embedded::SaveMsgFile(message, temp.path() + "/store/Inbox/named.msg"), S_OK);

    const MessageData before = ReadMessage("Inbox/named.msg");
    const auto original = NamedValues(before);
    ASSERT_EQ(original.at("photo.png").size(), 3u);
    ASSERT_EQ(original.at("notes.txt").size(), 1u);

    const RunResult save = Filvex("save --folder '" + temp.path() +
                                  "/out' --remove --links --no-overwrite --yes Inbox");
    ASSERT_EQ(save.status, 0) << save.err;
    for (const auto& [number, attachment] : ReadMessage("Inbox/named.msg").attachments) {
        EXPECT_EQ(attachment.Method(), ATTACH_BY_REFERENCE);
    }
    const RunResult reattach = Filvex("reattach --yes Inbox");
    ASSERT_EQ(reattach.status, 0) << reattach.err;

    const MessageData after = ReadMessage("Inbox/named.msg");
    EXPECT_EQ(NamedValues(after), original);
    EXPECT_EQ(after.namedPropertyStreams, before.namedPropertyStreams)
        << "names the map held are found, not added again";
}

} // namespace
