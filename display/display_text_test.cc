/*
 * Checks the conversion of display bytes into terminal text, ANSI files, HTML pages and titles
 * against exact expected strings, starting with single glyphs and attributes and going on to whole
 * files. The tables put input beside output, and their loops use EXPECT so that one failing row
 * does not hide the rows after it. The upper half of the glyph table is also held against iconv as
 * an independent source. The stream test compares nothing with fixed text: it generates byte
 * pairs, lets strip_escapes remove the permitted sequences and has is_safe_text examine what is
 * left. The tests share only constants, so they may run in any order.
 */
#include "display/display_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <string>

namespace kirvo {
namespace {

// The values are positional, in the order colour, controls, clear, ascii, and members left out
// stay false. Reordering the bools in display_modes would still compile but would change what
// these constants ask for.
constexpr display_modes plain{false, false};
constexpr display_modes colour{true, false};
constexpr display_modes plain_controls{false, true};
constexpr display_modes colour_controls{true, true};
constexpr display_modes colour_clear{true, false, true};
constexpr display_modes ascii{false, false, false, true};
constexpr display_modes ascii_controls{false, true, false, true};

// Encodes one character so that a code point can be compared with a UTF-8 literal or with iconv's
// output.
std::string utf8(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

TEST(Cp437ToUnicode, DrawsTheGraphCharacters) {
    struct cases {
        std::uint8_t byte;
        const char* glyph;
    };
    // The rows take in pairs that are easily confused, such as the two dots 0xF9 and 0xFA. 0xFF is
    // written as an escape because a no-break space looks like a plain space in the source.
    const cases table[] = {
        {0xC9, "╔"}, {0xBB, "╗"}, {0xC8, "╚"}, {0xBC, "╝"}, {0xCD, "═"}, {0xBA, "║"},
        {0xC4, "─"}, {0xB3, "│"}, {0xDB, "█"}, {0xDC, "▄"}, {0xF9, "∙"}, {0x80, "Ç"},
        {0x9E, "₧"}, {0xE1, "ß"}, {0xE6, "µ"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
        {0x20, " "}, {0x25, "%"}, {0x7E, "~"},
    };
    for (const cases& c : table) {
        // The byte is widened to int for the message, as a std::uint8_t would be streamed as a
        // character and not as a number.
        EXPECT_EQ(utf8(cp437_to_unicode(c.byte)), c.glyph) << std::hex << int{c.byte};
    }
    // The sample takes both ends of the control range, 0x00 and 0x1F, and 0x7F, which lies apart
    // from it just above the last ASCII glyph.
    for (const int control : {0x00, 0x01, 0x0B, 0x1B, 0x1F, 0x7F}) {
        EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(control)), 0u) << control;
    }
}

// The whole upper half against the C library's own code page 437 converter.
TEST(Cp437ToUnicode, UpperHalfMatchesTheSystemConverter) {
    const iconv_t cd = iconv_open("UTF-8", "IBM437");
    // iconv_open reports failure as (iconv_t)-1 and not as a null pointer. A C library without
    // this converter therefore fails the test here, before the descriptor is used.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the C library has no IBM437 converter";
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        // One byte is converted at a time and needs no terminator, because iconv works from the
        // lengths it is given.
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {};
        char* in_p = in;
        char* out_p = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        // iconv moves both pointers on and counts both lengths down, so all four are set afresh
        // for each byte. The number of bytes written is then sizeof out - out_left: a box-drawing
        // character takes three and leaves out_left at 5.
        ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<std::size_t>(-1))
            << std::hex << byte;
        EXPECT_EQ(utf8(cp437_to_unicode(static_cast<std::uint8_t>(byte))),
                  std::string(out, sizeof out - out_left))
            << std::hex << byte;
    }
    iconv_close(cd);
}

// PC colours keep blue in bit 0 and red in bit 2, ANSI the other way round, so 1 and 4 change
// places, as do 3 and 6. For 0x1E the low four bits are 14, bright plus 6, which gives 90 + 3 =
// 93; the background is 1, which gives 40 + 4 = 44. Each sequence begins with 0, so blink or a
// colour left from an earlier attribute does not carry over.
TEST(AttributeToSgr, MapsPcColoursToAnsi) {
    struct cases {
        std::uint8_t attr;
        const char* sgr;
    };
    const cases table[] = {
        {0x00, "\x1b[0;30;40m"},    // black on black
        {0x07, "\x1b[0;37;40m"},    // light grey
        {0x0F, "\x1b[0;97;40m"},    // white: bright light grey
        {0x09, "\x1b[0;94;40m"},    // light blue
        {0x0A, "\x1b[0;92;40m"},    // light green
        {0x02, "\x1b[0;32;40m"},    // green
        {0x0B, "\x1b[0;96;40m"},    // light cyan
        {0x03, "\x1b[0;36;40m"},    // cyan
        {0x04, "\x1b[0;31;40m"},    // red
        {0x06, "\x1b[0;33;40m"},    // brown
        {0x0E, "\x1b[0;93;40m"},    // yellow
        {0x1E, "\x1b[0;93;44m"},    // yellow on blue
        {0x4F, "\x1b[0;97;41m"},    // white on red
        {0x70, "\x1b[0;30;47m"},    // black on light grey
        {0x8C, "\x1b[0;91;40;5m"},  // blinking light red
        {0xFF, "\x1b[0;97;47;5m"},  // bit 7 is blink, not a bright background
    };
    for (const cases& c : table)
        EXPECT_EQ(attribute_to_sgr(c.attr), c.sgr) << std::hex << int{c.attr};
}

// Every glyph has a printable stand-in; the line-drawing ones keep their
// shape: a corner or crossing is +, a horizontal line - or =, a vertical |.
TEST(Cp437ToAscii, StandsInForEveryGlyph) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = cp437_to_ascii(static_cast<std::uint8_t>(byte));
        if (byte < 0x20 || byte == 0x7F) {
            EXPECT_EQ(c, 0) << byte;
            continue;
        }
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << std::hex << byte;
        if (byte < 0x7F) {
            EXPECT_EQ(c, static_cast<char>(byte));
        }
        // The shape is judged by the Unicode character, so this check rests on cp437_to_unicode
        // being right, which the tests above establish separately.
        const char32_t u = cp437_to_unicode(static_cast<std::uint8_t>(byte));
        if (u == U'\u2500' || u == U'\u2550') {
            EXPECT_EQ(c, u == U'\u2500' ? '-' : '=') << std::hex << byte;
        } else if (u == U'\u2502' || u == U'\u2551') {
            EXPECT_EQ(c, '|') << std::hex << byte;
        } else if (u > U'\u2502' && u < U'\u2580' && u != U'\u2550' && u != U'\u2551') {
            // The plain lines have been taken by the branches above, so what is left of the range
            // is corners, tees and crossings. It stops before U+2580, where the block elements
            // begin.
            EXPECT_EQ(c, '+') << std::hex << byte;
        }
    }
}

TEST(DisplayToText, InterpretsEachKindOfByte) {
    struct cases {
        const char* name;
        // A std::string, as some inputs hold a zero byte. Those rows carry the s suffix, which
        // keeps the full length; a plain literal would end at its first zero.
        std::string bytes;
        display_modes modes;
        std::string text;
    };
    using namespace std::string_literals;
    // The sequences for attributes 0x07 and 0x1E. Grey is also what a blink command starts from
    // when no attribute came before it: 0x07 with bit 7 set gives 0;37;40;5.
    const std::string grey = "\x1b[0;37;40m";
    const std::string yellow_on_blue = "\x1b[0;93;44m";
    const std::string reset = "\x1b[0m";
    // Literals are split where a hex escape meets a letter such as a or c, which would otherwise
    // be read as another hex digit. Several rows show that an argument is not taken as a command:
    // 0x0A after 0x16 0x01 is an attribute, 0x0D 0x0A after 0x16 0x08 is a position, and the 0x02
    // after 0x19 0x16 is a count. The place of the reset differs too: it comes before an added
    // line end, but after one the file supplied, as in "attribute changes".
    const cases table[] = {
        {"empty", "", plain, ""},
        {"empty, colour", "", colour, ""},
        {"CR LF", "ab\r\ncd\r\n", plain, "ab\ncd\n"},
        {"LF alone", "ab\ncd", plain, "ab\ncd\n"},
        {"lone CR", "ab\rcd", plain, "abcd\n"},
        {"lone CR shown", "ab\rcd", plain_controls, "ab␍cd\n"},
        {"code page 437", "\xC9\xCD\xBB \xDB\xDC\xF9", plain, "╔═╗ █▄∙\n"},
        {"clear screen first", "\x0C\x0Bhi", plain, "hi\n"},
        {"clear screen mid line",
         "ab\x0C"
         "cd",
         plain, "ab\ncd\n"},
        {"clear screen at line start",
         "ab\r\n\x0C"
         "cd",
         plain, "ab\ncd\n"},
        {"clear screen, colour: a line end unless asked",
         "ab\x0C"
         "cd",
         colour, "ab\ncd" + reset + "\n"},
        {"clear screen, colour, asked",
         "ab\x0C"
         "cd",
         colour_clear, "ab\x1b[2J\x1b[Hcd" + reset + "\n"},
        {"clear screen asked, plain", "ab\x0C", {false, false, true}, "ab\n"},
        {"ASCII stand-ins", "\xC9\xCD\xBB\xBA\xB3\xC4\xDB\xDC\xF9 \x82t\x82", ascii,
         "+=+||-#_. ete\n"},
        {"ASCII strays shown", "a\x01\x1B\x7F", ascii_controls, "a^A^[^?\n"},
        {"attribute, plain", "\x16\x01\x1EX", plain, "X\n"},
        {"attribute, colour", "\x16\x01\x1EX", colour, yellow_on_blue + "X" + reset + "\n"},
        {"same attribute twice",
         "\x16\x01\x07"
         "a\x16\x01\x07"
         "b",
         colour, grey + "ab" + reset + "\n"},
        {"attribute changes",
         "\x16\x01\x07"
         "a\x16\x01\x1E"
         "b\r\n",
         colour, grey + "a" + yellow_on_blue + "b\n" + reset},
        {"attribute byte is a control",
         "\x16\x01\x0A"
         "a",
         colour, "\x1b[0;92;40ma" + reset + "\n"},
        {"blink on",
         "\x16\x01\x0C"
         "a\x16\x02"
         "b",
         colour, "\x1b[0;91;40ma\x1b[0;91;40;5mb" + reset + "\n"},
        {"blink on before any attribute", "\x16\x02x", colour, "\x1b[0;37;40;5mx" + reset + "\n"},
        {"cursor moves, colour", "\x16\x03\x16\x04\x16\x05\x16\x06\x16\x07", colour,
         "\x1b[A\x1b[B\x1b[D\x1b[C\x1b[K" + reset},
        {"cursor moves, plain",
         "a\x16\x03\x16\x04\x16\x05\x16\x06\x16\x07"
         "b",
         plain, "ab\n"},
        {"cursor position, colour", "\x16\x08\x05\x0Aok", colour, "\x1b[5;10Hok" + reset + "\n"},
        {"cursor position, plain", "\x16\x08\x0D\x0Aok", plain, "ok\n"},
        {"higher-level command", "\x16\x0AZ", plain, "Z\n"},
        {"higher-level command shown", "\x16\x41Z", plain_controls, "␖AZ\n"},
        {"repeat", "\x19\xC4\x05|", plain, "─────|\n"},
        {"repeat zero times",
         "a\x19x\x00"
         "b"s,
         plain, "ab\n"},
        {"repeat 255 times", "\x19=\xFF", plain, std::string(255, '=') + "\n"},
        {"repeat a control", "\x19\x07\x03", plain, ""},
        {"repeat a control shown", "\x19\x07\x03", plain_controls, "␇␇␇\n"},
        {"repeat is not a command",
         "\x19\x16\x02"
         "a",
         plain, "a\n"},
        {"repeat of a line end is no line end", "\x19\n\x02", plain_controls, "␊␊\n"},
        {"strays dropped",
         "a\x01\x0B\x1B[31mb\x7F\x00"
         "c"s,
         plain, "a[31mbc\n"},
        {"strays shown",
         "a\x01\x0B\x1B[31mb\x7F\x00"
         "c"s,
         plain_controls, "a␁␋␛[31mb␡␀c\n"},
        {"strays shown in colour", "\x1B[2J", colour_controls, "␛[2J" + reset + "\n"},
        {"cut: 0x16", "ab\x16", plain, "ab\n"},
        {"cut: attribute", "ab\x16\x01", colour, "ab" + reset + "\n"},
        {"cut: position", "ab\x16\x08\x01", colour, "ab" + reset + "\n"},
        {"cut: repeat", "ab\x19x", plain, "ab\n"},
    };
    for (const cases& c : table) {
        // The std::string converts to a string_view, so this calls the overload that takes raw
        // bytes and covers reading and writing together.
        EXPECT_EQ(display_to_text(c.bytes, c.modes), c.text) << c.name;
    }
}

// Strips the sequences the decoder itself writes, ESC [ digits/semicolons
// and a final letter; fails on any other ESC.
::testing::AssertionResult strip_escapes(const std::string& text, std::string& rest) {
    // The result is cleared first, so a caller may pass a string that has been used. On failure it
    // holds only the text copied before the offending ESC.
    rest.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            rest.push_back(text[i]);
            continue;
        }
        std::size_t j = i + 1;
        // The length is tested before text[j] is read, as the ESC may be the last character.
        if (j >= text.size() || text[j] != '[') {
            return ::testing::AssertionFailure() << "bare ESC at " << i;
        }
        ++j;
        // std::isdigit is undefined for a negative value other than EOF, and a UTF-8 byte is
        // negative where char is signed, hence the cast.
        while (j < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) {
            ++j;
        }
        // The final letters allowed are the cursor moves A to D, the position H, the clears J and
        // K, and the attribute m. A new kind of sequence in the output has to be added here or the
        // stream test fails.
        if (j >= text.size() || std::string_view("ABCDHJKm").find(text[j]) == std::string::npos) {
            return ::testing::AssertionFailure() << "unknown sequence at " << i;
        }
        // Leaves i on the final letter, and the loop's own increment steps past it. For ESC[2Jx, j
        // stops at 3 on the J and the next character looked at is the x at 4.
        i = j;
    }
    return ::testing::AssertionSuccess();
}

// Only well-formed UTF-8, and no C0 control, DEL or C1 control but the line end.
::testing::AssertionResult is_safe_text(const std::string& text) {
    // There is no increment in the loop head, because each pass moves on by the length of the
    // character it decoded.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t c = lead;
        if (lead >= 0xF0 && lead < 0xF5) {
            // The mask keeps the bits of the lead byte that belong to the character; the
            // continuation bytes add theirs below.
            length = 4, c = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3, c = lead & 0x0F;
        } else if (lead >= 0xC2) {
            length = 2, c = lead & 0x1F;
        } else if (lead >= 0x80) {
            // Bytes 0x80..0xBF can only continue a character, and 0xC0 and 0xC1 could only begin
            // an overlong form, so none of them may stand here.
            return ::testing::AssertionFailure() << "bad UTF-8 lead byte at " << i;
        }
        // Tested before the continuation bytes are read, so that a character cut off at the end is
        // reported and not read past.
        if (i + length > text.size()) return ::testing::AssertionFailure() << "cut UTF-8 at " << i;
        for (std::size_t k = 1; k < length; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return ::testing::AssertionFailure() << "bad UTF-8 at " << i;
            // Each continuation byte adds six bits. For E2 95 94 the value goes from 0x2 to 0x95
            // to 0x2554, the double corner.
            c = (c << 6) | (cont & 0x3F);
        }
        // The test is on the decoded character, as bytes 0x80..0x9F are common inside valid UTF-8.
        // A C1 control such as U+009B, which some terminals take as ESC[, would pass a check of
        // single bytes against 0x20 and 0x7F.
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c < 0xA0)) {
            return ::testing::AssertionFailure()
                   << "control U+" << std::hex << static_cast<std::uint32_t>(c) << " at " << i;
        }
        i += length;
    }
    return ::testing::AssertionSuccess();
}

// Every byte pair, after each prefix that gives its bytes a meaning (none, a
// command, the attribute command, the cursor position, a repeat, a CR): the
// output is well-formed UTF-8 with no control byte but the line end, in plain
// mode no ESC at all, in colour mode ESC only in the decoder's own
// sequences, with ASCII stand-ins no byte from 0x80 up; the ANSI file holds
// no control byte but its own sequences and CR LF. The pairs for one first
// byte run as one stream.
TEST(DisplayToText, NeverPassesAControlByteToTheTerminal) {
    // The prefix decides what the pair means: after 0x16 0x01 the first byte is an attribute and
    // the second is read afresh, while after 0x19 the pair is a character and its count.
    const std::string prefixes[] = {"", "\x16", "\x16\x01", "\x16\x08", "\x19", "a\r"};
    for (const std::string& prefix : prefixes) {
        for (int first = 0; first < 256; ++first) {
            std::string bytes;
            for (int second = 0; second < 256; ++second) {
                // Each group is at most five bytes, so a stream has at most 1280. At three bytes a
                // repeat that is fewer than 427 repeats of up to 255 characters, about 109,000,
                // far below max_repeated_glyphs, so no stream is cut short.
                bytes += prefix;
                bytes.push_back(static_cast<char>(first));
                bytes.push_back(static_cast<char>(second));
                // When the second byte opens a command, this z becomes its argument and the
                // command may run on into the next group. Commands that straddle groups are thus
                // tried as well.
                bytes.push_back('z');
            }
            for (const display_modes& modes : {plain, colour, plain_controls, colour_controls,
                                               colour_clear, ascii, ascii_controls}) {
                const std::string text = display_to_text(bytes, modes);
                std::string rest;
                if (modes.colour) {
                    // In colour the permitted sequences must go first, as is_safe_text rejects any
                    // ESC. ASSERT is used in these loops so that the first bad stream ends the
                    // test and does not flood the log.
                    ASSERT_TRUE(strip_escapes(text, rest)) << first;
                } else {
                    ASSERT_EQ(text.find('\x1b'), std::string::npos) << first;
                    rest = text;
                }
                ASSERT_TRUE(is_safe_text(rest)) << first;
                if (modes.ascii) {
                    // Masking the top bit gives the same answer whether char is signed or
                    // unsigned.
                    for (const char c : rest) ASSERT_EQ(c & 0x80, 0) << first;
                }
            }
            // The ANSI file: its own sequences, CR LF, and glyph bytes only.
            std::string rest;
            ASSERT_TRUE(strip_escapes(display_to_ansi(bytes), rest)) << first;
            for (std::size_t i = 0; i < rest.size(); ++i) {
                const auto c = static_cast<unsigned char>(rest[i]);
                if (c == '\r') {
                    // A CR is accepted only together with its LF, and both are stepped over. An LF
                    // on its own reaches the other branch and fails there, being below 0x20. Bytes
                    // from 0x80 up pass, since this output stays in code page 437.
                    ASSERT_TRUE(i + 1 < rest.size() && rest[i + 1] == '\n') << first;
                    ++i;
                } else {
                    ASSERT_TRUE(c >= 0x20 && c != 0x7F) << first << " " << int{c};
                }
            }
        }
    }
}

// A small display file: clear screen, a title attribute, a framed line, a
// second attribute and the board's trailing 0x01.
const std::string small_display =
    "\x0C\x0B\x16\x01\x0FHi <&> \xC9\xCD\xBB\r\n\x16\x01\x02-\x16\x02\xDB\x01";

// Bright white 0x0F becomes bold over 37. The blink command turns the current 0x02 into 0x82, so
// the colour is written again with 5 added. The strays 0x0B and 0x01 leave nothing behind.
TEST(DisplayToAnsi, WritesCodePage437WithAnsiColours) {
    EXPECT_EQ(display_to_ansi(small_display),
              "\x1b[2J\x1b[0;1;37;40mHi <&> \xC9\xCD\xBB\r\n\x1b[0;32;40m-\x1b[0;32;40;5m\xDB"
              "\x1b[0m");

    struct cases {
        const char* name;
        std::string bytes;
        std::string ansi;
    };
    // This output differs from terminal text in three ways: no line end is added at the end, 0x0A
    // grows to CR LF, and a file with cursor commands but no attribute gets no reset.
    const cases table[] = {
        {"empty", "", ""},
        {"no attribute, no reset", "ab\ncd", "ab\r\ncd"},
        {"repeated attribute once",
         "\x16\x01\x1E"
         "a\x16\x01\x1E"
         "b",
         "\x1b[0;1;33;44mab\x1b[0m"},
        {"cursor commands", "\x16\x03\x16\x04\x16\x05\x16\x06\x16\x07\x16\x08\x02\x03",
         "\x1b[A\x1b[B\x1b[D\x1b[C\x1b[K\x1b[2;3H"},
        {"repeat", "\x19\xC4\x03", "\xC4\xC4\xC4"},
        {"strays and ESC dropped", "a\x1B[31m\x7F\x0B\x16\x41z", "a[31mAz"},
    };
    for (const cases& c : table) EXPECT_EQ(display_to_ansi(c.bytes), c.ansi) << c.name;
}

// For 0x4E the low bits 14 are bright plus brown, giving 1;33, and background 4 is red, giving 41.
// In 0xF0 bit 7 adds blink, and the background is the remaining 7, hence 47.
TEST(AttributeToAnsiArt, BrightIsBold) {
    EXPECT_EQ(attribute_to_ansi_art(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(attribute_to_ansi_art(0x09), "\x1b[0;1;34;40m");
    EXPECT_EQ(attribute_to_ansi_art(0x4E), "\x1b[0;1;33;41m");
    EXPECT_EQ(attribute_to_ansi_art(0xF0), "\x1b[0;30;47;5m");
}

// The clear screen at the start adds no empty line, as no glyph came before it. A span closes
// before the line end, and a changed attribute opens a new one: 0x02 is f2 and 0x82 is f2 k. The
// page is compared at its two ends, and the style rules between them are looked up one by one.
TEST(DisplayToHtml, WritesOnePageWithTheColoursAsCss) {
    const std::string page = display_to_html(small_display, "KIRVO.BBS");
    const std::string body =
        "<figure>\n"
        "<pre><span class=\"f15\">Hi &lt;&amp;&gt; ╔═╗</span>\n"
        "<span class=\"f2\">-</span><span class=\"f2 k\">█</span>\n"
        "</pre>\n"
        "</figure>\n"
        "</body>\n"
        "</html>\n";
    EXPECT_TRUE(
        page.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                         "<title>KIRVO.BBS</title>\n<style>\n"))
        << page.substr(0, 200);
    EXPECT_TRUE(page.ends_with(body)) << page;
    // Everything the body uses is defined in the page itself.
    for (const char* rule :
         {".f15 { color: #ffffff; }", ".f2 { color: #00aa00; }", ".b0 { background: #000000; }",
          ".k { animation: blink", "line-height: 1;", "monospace;"}) {
        EXPECT_NE(page.find(rule), std::string::npos) << rule;
    }
    EXPECT_EQ(page.find("http"), std::string::npos) << "the page loads nothing";
}

// Bad bytes are treated differently in the two places: in the title 0xFF and 0x01 each become
// U+FFFD, while strays in the graph are dropped.
TEST(DisplayToHtml, KeepsMarkupAndBadBytesOutOfTheTitleAndText) {
    const std::string page = display_to_html("\x16\x01\x07<b>\x1B\x01", "a<\"b\"\xFF>&\x01");
    EXPECT_NE(page.find("<title>a&lt;&quot;b&quot;\xEF\xBF\xBD&gt;&amp;\xEF\xBF\xBD</title>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<pre><span class=\"f7\">&lt;b&gt;</span>\n</pre>"), std::string::npos)
        << page;
    EXPECT_EQ(page.find('\x1B'), std::string::npos);
    EXPECT_EQ(page.find('\x01'), std::string::npos);
}

// A browser drops the first line end after <pre>, so a file that begins
// with an empty line gets a second one.
TEST(DisplayToHtml, KeepsALeadingEmptyLine) {
    // Text before any attribute gets class f7, the light grey default. Only the leading line end
    // is doubled; the empty last line in the second check keeps its single one.
    EXPECT_NE(
        display_to_html("\r\nx\r\n", "t").find("<pre>\n\n<span class=\"f7\">x</span>\n</pre>"),
        std::string::npos);
    EXPECT_NE(display_to_html("x\r\n\r\n", "t").find("<pre><span class=\"f7\">x</span>\n\n</pre>"),
              std::string::npos);
}

// The page follows the window's width; a caption stands under the graph,
// escaped as the title is; a black background is the page's own.
TEST(DisplayToHtml, ScalesWithTheWindowAndCarriesACaption) {
    // The divisor is the line width plus two columns of margin, times 0.62: (40 + 2) * 0.62 =
    // 26.04 for this two-character graph, which falls under the minimum of 40. A window 360 pixels
    // wide then gives a font of about 13.8 pixels.
    const std::string page = display_to_html(read_display("\x16\x01\x1E"
                                                          "a\x16\x01\x0E"
                                                          "b"),
                                             "Board", "Made <now> & \xFF");
    // The widest line is 40 characters or fewer: 42 of 0.62 each.
    EXPECT_NE(page.find("font-size: calc(100vw / 26.04);"), std::string::npos);
    // A graph's 78 columns and the padding: 80 of 0.62.
    const std::string graph =
        display_to_html(std::string(3, 'x') + "\r\n" + std::string(78, 'x'), "t");
    // The longest line comes last here and first in the next case, so neither the first nor the
    // last line alone could give both results.
    EXPECT_NE(graph.find("font-size: calc(100vw / 49.60);"), std::string::npos) << graph;
    // The clear screen ends the line, so the width is 132 and not 133: (132 + 2) * 0.62 = 83.08.
    const std::string wide = display_to_html(std::string(132, 'x') + "\x0C" + "y", "t");
    EXPECT_NE(wide.find("font-size: calc(100vw / 83.08);"), std::string::npos) << wide;
    EXPECT_EQ(page.find("16px"), std::string::npos);
    EXPECT_NE(page.find("<pre><span class=\"f14 b1\">a</span><span class=\"f14\">b</span>\n"
                        "</pre>\n<figcaption>Made &lt;now&gt; &amp; \xEF\xBF\xBD</figcaption>\n"
                        "</figure>\n"),
              std::string::npos)
        << page;
    // The search includes the closing bracket so that it matches the element's tags and not the
    // bare word.
    EXPECT_EQ(display_to_html(read_display("x"), "t").find("figcaption>"), std::string::npos);
}

// A clear screen before any glyph does not end the first line, but one after "ab" does. A first
// line of blanks gives an empty title; the search does not go on to the next line.
TEST(DisplayTitle, IsTheFirstLineTrimmed) {
    struct cases {
        const char* name;
        std::string bytes;
        std::string title;
    };
    const cases table[] = {
        {"a graph's title line",
         "\x0C\x0B\x16\x01\x0F" + std::string(36, ' ') + "SYSTEM KIRVO\r\nx", "SYSTEM KIRVO"},
        {"code page 437", "  Caf\x82 \xC9\r\n", "Caf\xC3\xA9 \xE2\x95\x94"},
        {"an empty title line", "\x0C\x16\x01\x0F" + std::string(42, ' ') + "\r\n\xC9\xCD", ""},
        {"no line end", "  one line ", "one line"},
        {"a clear screen ends it",
         "ab\x0C"
         "cd",
         "ab"},
        {"empty", "", ""},
    };
    for (const cases& c : table) EXPECT_EQ(display_title(read_display(c.bytes)), c.title) << c.name;
}

TEST(DefaultModes, FollowTheTerminalTheEnvironmentAndTheLocale) {
    struct cases {
        const char* name;
        bool terminal;
        const char* no_color;
        const char* term;
        const char* codeset;
        bool colour;
        bool ascii;
    };
    const cases table[] = {
        {"a terminal", true, nullptr, "xterm-256color", "UTF-8", true, false},
        {"a pipe", false, nullptr, "xterm", "UTF-8", false, false},
        {"a pipe, C locale", false, nullptr, "xterm", "ANSI_X3.4-1968", false, false},
        {"NO_COLOR", true, "1", "xterm", "UTF-8", false, false},
        {"NO_COLOR empty", true, "", "xterm", "UTF-8", true, false},
        {"TERM=dumb", true, nullptr, "dumb", "UTF-8", false, false},
        {"TERM unset", true, nullptr, nullptr, "UTF-8", false, false},
        {"C locale", true, nullptr, "xterm", "ANSI_X3.4-1968", true, true},
        {"Latin-1 locale", true, nullptr, "xterm", "ISO-8859-1", true, true},
        {"utf8 spelt lower", true, nullptr, "xterm", "utf8", true, false},
    };
    for (const cases& c : table) {
        const display_modes m = default_modes(c.terminal, c.no_color, c.term, c.codeset);
        EXPECT_EQ(m.colour, c.colour) << c.name;
        EXPECT_EQ(m.ascii, c.ascii) << c.name;
        // Clearing the screen and showing strays stay off in every row, so they are left for an
        // option to turn on.
        EXPECT_FALSE(m.clear) << c.name;
        EXPECT_FALSE(m.controls) << c.name;
    }
}

}  // namespace
}  // namespace kirvo
