// System texts, as the wide calls hand them out, in UTF-8 for the log.
#include "platform/system/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "settings/utf8.hpp"

namespace {

TEST(unicode_text, utf16_becomes_valid_utf8_whatever_it_holds) {
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"an English message, line break kept", u"Access is denied.\r\n", "Access is denied.\r\n"},
        {"German", u"Zugriff verweigert f\u00fcr", "Zugriff verweigert f\xc3\xbcr"},
        {"Russian", u"\u041e\u0442\u043a\u0430\u0437\u0430\u043d\u043e",
         "\xd0\x9e\xd1\x82\xd0\xba\xd0\xb0\xd0\xb7\xd0\xb0\xd0\xbd\xd0\xbe"},
        {"Japanese", u"\u30a2\u30af\u30bb\u30b9", "\xe3\x82\xa2\xe3\x82\xaf\xe3\x82\xbb\xe3\x82\xb9"},
        {"beyond the basic plane, a surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a high surrogate alone", std::u16string(u"a") + char16_t(0xD83D) + u"b",
         "a\xef\xbf\xbd"
         "b"},
        {"a low surrogate alone", std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
        {"a high surrogate at the end", std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd"},
        {"the pair the wrong way round", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xef\xbf\xbd\xef\xbf\xbd"},
        {"empty", u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string converted = splitrun::utf8_of_utf16(c.utf16);
        EXPECT_EQ(converted, c.utf8);
        EXPECT_TRUE(splitrun::is_valid_utf8(converted));
    }
}

}  // namespace
