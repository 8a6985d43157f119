/*
 * Checks the encoder on values around the changes of sequence length, and the filter on valid
 * text, controls and malformed sequences. Both tests loop over a table and compare whole strings,
 * and a failure reports the character or the case name.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

std::string utf8(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

TEST(AppendUtf8, EncodesAtEveryLengthBoundary) {
    struct cases {
        char32_t c;
        const char* bytes;
    };
    const cases table[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2550, "\xE2\x95\x90"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
    };
    for (const cases& c : table)
        EXPECT_EQ(utf8(c.c), c.bytes) << std::hex << static_cast<std::uint32_t>(c.c);
}

TEST(AppendValidUtf8, KeepsPrintableCharactersAndReplacesTheRest) {
    struct cases {
        const char* name;
        // A std::string and not a pointer, since one case holds a zero byte that would end a C
        // string early.
        std::string bytes;
        std::string text;
    };
    using namespace std::string_literals;
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // A refused sequence gives one U+FFFD for each of its bytes: once ED is refused as the lead of
    // a surrogate, A0 and 80 are stray continuations themselves.
    const cases table[] = {
        {"ASCII", "BINK.LOG", "BINK.LOG"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80"},
        {"C0 controls and DEL", "a\x01\x1B\x7F\x00z"s, "a" + r + r + r + r + "z"},
        {"C1 control", "\xC2\x9B", r + r},
        {"stray continuation", "\x80", r},
        {"Latin-1 byte", "caf\xE9", "caf" + r},
        {"overlong slash", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut at the end", "a\xE2\x95", "a" + r + r},
    };
    for (const cases& c : table) {
        std::string out;
        append_valid_utf8(out, c.bytes);
        EXPECT_EQ(out, c.text) << c.name;
    }
}

}  // namespace
}  // namespace kirvo
