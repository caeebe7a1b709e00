// The stand-in client's reading of an extension's registry value, as the mail client reads it.
#include "tests/windows/client/extension_registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using namespace stand_in;

TEST(ExtensionRegistrationTest, TheValuesFieldsAsTheClientReadsThem) {
    struct Case {
        const char* name;
        const char* value;
        bool parses;
        const char* dllPath;
        ULONG ordinal;
        const char* contextMap;
        const char* interfaceMap;
        const char* provider;
    } cases[] = {
        {"every field", "4.0;C:\\Filvex\\filvex.dll;2;01010110100000;1001000;MSEMS", true,
         "C:\\Filvex\\filvex.dll", 2, "01010110100000", "1001000", "MSEMS"},
        {"the module alone", "4.0;C:\\x.dll", true, "C:\\x.dll", 1, "", "", ""},
        {"empty fields keep their defaults", "4.0;C:\\x.dll;;;", true, "C:\\x.dll", 1, "", "", ""},
        {"another syntax", "5.0;C:\\x.dll;2", false, "", 0, "", "", ""},
        {"no module", "4.0;;2", false, "", 0, "", "", ""},
        {"an ordinal that is no number", "4.0;C:\\x.dll;two", false, "", 0, "", "", ""},
        {"a map of other digits", "4.0;C:\\x.dll;2;0120", false, "", 0, "", "", ""},
        {"too many fields", "4.0;C:\\x.dll;2;0;0;p;q", false, "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ExtensionEntry> entry = ParseExtensionEntry(c.value);
        ASSERT_EQ(entry.has_value(), c.parses);
        if (!entry) {
            continue;
        }
        EXPECT_EQ(entry->dllPath, c.dllPath);
        EXPECT_EQ(entry->ordinal, c.ordinal);
        EXPECT_EQ(entry->contextMap, c.contextMap);
        EXPECT_EQ(entry->interfaceMap, c.interfaceMap);
        EXPECT_EQ(entry->provider, c.provider);
    }
}

TEST(ExtensionRegistrationTest, TheMapsNameTheContextsAndInterfacesByPosition) {
    const std::optional<ExtensionEntry> entry =
        ParseExtensionEntry("4.0;C:\\x.dll;2;01010110100000;1001000");
    ASSERT_TRUE(entry);
    const ULONG takingPart[] = {2, 4, 6, 7, 9};
    for (ULONG context = 0; context <= 16; ++context) {
        const bool expected = std::find(std::begin(takingPart), std::end(takingPart), context) !=
                              std::end(takingPart);
        EXPECT_EQ(entry->TakesPartIn(context), expected) << "context " << context;
    }
    EXPECT_TRUE(entry->Implements(ExtensionInterface::Commands));
    EXPECT_FALSE(entry->Implements(ExtensionInterface::UserEvents));
    EXPECT_TRUE(entry->Implements(ExtensionInterface::MessageEvents));
    EXPECT_FALSE(entry->Implements(ExtensionInterface::AdvancedCriteria));

    // Without maps the extension is asked in every context for every interface; a short map
    // leaves the positions past its end off.
    const std::optional<ExtensionEntry> open = ParseExtensionEntry("4.0;C:\\x.dll");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->TakesPartIn(1));
    EXPECT_TRUE(open->TakesPartIn(14));
    EXPECT_TRUE(open->Implements(ExtensionInterface::PropertySheets));
    const std::optional<ExtensionEntry> shortMap = ParseExtensionEntry("4.0;C:\\x.dll;2;01");
    ASSERT_TRUE(shortMap);
    EXPECT_TRUE(shortMap->TakesPartIn(2));
    EXPECT_FALSE(shortMap->TakesPartIn(3));
}

} // namespace
