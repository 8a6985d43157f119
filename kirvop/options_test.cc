/*
 * Checks how take_options turns switches into settings, using tables of arguments and expected
 * results. A test fills the argument list of a fresh record, hands it to take, then compares the
 * settings and the captured warnings. The clock is pinned before parsing because the /d cut-off is
 * computed from the date and time already in the settings. File and log names are kept as pointers
 * into the arguments, so the argument strings must outlive the checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/test_streams.h"
#include "display/test_graphs.h"
#include "kirvop/settings.h"

namespace kirvo {
namespace {

// Arguments and settings share one record so that they live equally long. Changing args or copying
// the record after take would leave name pointers in s that no longer match its own args.
struct taken {
    std::vector<std::string> args;  // the settings point into these
    settings s;
    std::string err;
};

// 1993-02-02 23:50:00, 728,697,000 seconds.
void pin_clock(settings& s) {
    s.datep.da_year = 1993;
    s.datep.da_mon = 2;
    s.datep.da_day = 2;
    s.timep.ti_hour = 23;
    s.timep.ti_min = 50;
    s.timep.ti_sec = 0;
}

// Fill args before the call, without a program name: take_options reads from index 0, as
// run_kirvop also hands it the list with the name removed.
void take(taken& t) {
    pin_clock(t.s);
    std::vector<char*> argv;
    // The loop variable must be a reference; pointers into a copy would dangle as soon as the loop
    // moved on.
    for (auto& a : t.args) argv.push_back(a.data());
    kirvo_test::captured_streams cap;
    take_options(t.s, static_cast<int>(argv.size()), argv.data(), cap.io);
    t.err = cap.err();
    // Warnings belong on the error stream, so parsing must leave standard output empty.
    EXPECT_EQ(cap.out(), "");
}

// With argc 0 the parsing loop does not run, so these are the initial values of settings. The
// empty title and zero log count matter: run_kirvop tests for them to put in its own defaults.
TEST(Options, Defaults) {
    taken t;
    take(t);
    EXPECT_STREQ(t.s.histfile, "KIRVO.HST");
    EXPECT_STREQ(t.s.incfile, "KIRVO.INC");
    EXPECT_STREQ(t.s.searchfile, "");
    EXPECT_STREQ(t.s.usefile, "KIRVO.BBS");
    EXPECT_STREQ(t.s.title, "");
    EXPECT_EQ(t.s.logs, 0);
    EXPECT_EQ(0, std::memcmp(t.s.colors, kirvo_test::default_colors, sizeof t.s.colors));
    EXPECT_EQ(t.s.military, 0);
    EXPECT_EQ(t.s.volume, 1);
    EXPECT_EQ(t.s.ages, 0);
}

// A word without a slash continues the previous switch, whose letter is raised to upper case; only
// T accepts such a word, so Board after /m is unknown. The title holds 71 characters: sixty, a
// blank and ten of the twenty b's fill it. Underscores become blanks after the join, which gives
// A_ and B_C two blanks between A and B.
TEST(Options, TitleWordsAndWarnings) {
    const std::string sixty(60, 'a');
    const std::string twenty(20, 'b');
    const std::string eighty(80, 'c');
    const std::string seventy(70, 'd');
    struct cases {
        std::vector<std::string> args;
        std::string title;
        std::string err;
    } const table[] = {
        {{"/TMy_Own_Board"}, "My Own Board", ""},
        {{"/tMy", "Own", "Board"}, "My Own Board", ""},
        {{"/t", "My", "Board"}, " My Board", ""},
        {{"/tA", "/tB"}, "AB", ""},
        {{"/tMy", "/m", "Board"}, "My", "KIRVO: Unknown switch: Board\n"},
        {{"/tMy", "-m"}, "My -m", ""},
        {{"-m"}, "", "KIRVO: Unknown switch: -m\n"},
        {{"Board"}, "", "KIRVO: Unknown switch: Board\n"},
        {{"/"}, "", "KIRVO: Unknown switch: /\n"},
        {{"/x", "/tA"}, "A", "KIRVO: Unknown switch: /x\n"},
        {{"/h", "old.hst"}, "", "KIRVO: Unknown switch: old.hst\n"},
        {{"/t" + eighty}, std::string(71, 'c'), ""},
        {{"/t" + sixty, twenty}, sixty + " " + std::string(10, 'b'), ""},
        {{"/t" + seventy, "x"}, seventy + " ", ""},        // the blank fits, the word not
        {{"/t" + seventy + "e", "x"}, seventy + "e", ""},  // full: the blank is dropped too
        {{"/tA_", "B_C"}, "A  B C", ""},
    };
    for (const auto& c : table) {
        taken t;
        t.args = c.args;
        take(t);
        EXPECT_EQ(std::string(t.s.title), c.title) << c.args[0];
        EXPECT_EQ(t.err, c.err) << c.args[0];
    }
}

// White space is skipped before either number but not before the equals sign, and text after the
// second number is ignored. Slot 100000009 would land on slot 9 if cut to 32 bits, so its row
// proves the width check.
TEST(Options, ColorSlots) {
    struct cases {
        std::string arg;
        int slot;  // -1: no slot changes
        std::uint8_t value;
        std::string err;
    } const table[] = {
        {"/c1=4f", 1, 0x4F, ""},
        {"/C0=0X1F", 0, 0x1F, ""},
        {"/c0x3=0x70", 3, 0x70, ""},
        {"/c2=-1", 2, 0xFF, ""},
        {"/c9=ff", 9, 0xFF, ""},
        {"/c 4= 1e trailing", 4, 0x1E, ""},
        {"/c-0=5", 0, 0x05, ""},
        {"/c0x=5", 0, 0x05, ""},           // a bare prefix reads as 0
        {"/c0000000009=4f", 9, 0x4F, ""},  // leading zeros are not width
        {"/c9=ffffffff", 9, 0xFF, ""},     // fits 32 bits: -1 as a signed number
        {"/c100000009=4f", -1, 0, "KIRVO: Illegal value in /c100000009=4f\n"},
        {"/c9=100000000", -1, 0, "KIRVO: Illegal value in /c9=100000000\n"},
        {"/c9=-100000000", -1, 0, "KIRVO: Illegal value in /c9=-100000000\n"},
        {"/c1ffffffffffffffff1=1", -1, 0, "KIRVO: Illegal value in /c1ffffffffffffffff1=1\n"},
        {"/ca=1", -1, 0, "KIRVO: Illegal value in /ca=1\n"},
        {"/c9=100", -1, 0, "KIRVO: Illegal value in /c9=100\n"},
        {"/c-1=5", -1, 0, "KIRVO: Illegal value in /c-1=5\n"},
        {"/c9", -1, 0, "KIRVO: Illegal format in /c9\n"},
        {"/c9=", -1, 0, "KIRVO: Illegal format in /c9=\n"},
        {"/cz=1", -1, 0, "KIRVO: Illegal format in /cz=1\n"},
        {"/c", -1, 0, "KIRVO: Illegal format in /c\n"},
        {"/c1 =2", -1, 0, "KIRVO: Illegal format in /c1 =2\n"},
    };
    const settings defaults;
    for (const auto& c : table) {
        taken t;
        t.args = {c.arg};
        take(t);
        EXPECT_EQ(t.err, c.err) << c.arg;
        // Going through all slots also catches a stray write; a slot of -1 matches no k, so a
        // rejected argument must leave the defaults whole.
        for (int k = 0; k < color_slots; ++k) {
            const std::uint8_t want = k == c.slot ? c.value : defaults.colors[k];
            EXPECT_EQ(t.s.colors[k], want) << c.arg << " slot " << k;
        }
    }
}

// A bare /v alone yields -1; a negative number is raised to 0, so /v-1 cannot be mistaken for it.
TEST(Options, VolumeLevels) {
    struct cases {
        std::string arg;
        std::int32_t volume;
    } const table[] = {{"/v", -1}, {"/v0", 0}, {"/v-1", 0}, {"/v3", 3}, {"/vx", 0}, {"/V 7z", 7}};
    for (const auto& c : table) {
        taken t;
        t.args = {c.arg};
        take(t);
        EXPECT_EQ(t.s.volume, c.volume) << c.arg;
        EXPECT_EQ(t.err, "");
    }
}

TEST(Options, CutOffDays) {
    // Must equal the time set in pin_clock, counted in seconds from the start of 1970 without a
    // zone shift.
    const std::int32_t now = 728697000;
    struct cases {
        std::vector<std::string> args;
        std::int32_t ages;
    } const table[] = {
        {{"/d7"}, now - 604800},
        {{"/d-1"}, now + 86400},
        {{"/d"}, now},
        {{"/d0"}, now},
        {{"/d7", "/d1"}, now - 86400},
        {{"/d30000"},
         static_cast<std::int32_t>(now - 30000LL * 86400)},  // below zero, still in range
        {{"/d99999"}, INT32_MIN},                            // clamped
        {{"/d-99999"}, INT32_MAX},                           // clamped
    };
    // A later /d replaces an earlier one. For 30000 days the result is 728,697,000 - 2,592,000,000
    // = -1,863,303,000, which 32 bits still hold; 99999 days go past either end and stop at the
    // limit.
    for (const auto& c : table) {
        taken t;
        t.args = c.args;
        take(t);
        EXPECT_EQ(t.s.ages, c.ages) << c.args[0];
    }
}

// A bare /h replaces the default name with an empty one, and a bare /L still takes up a log place.
// Text behind /m is ignored.
TEST(Options, FileNamesAndLogs) {
    const std::string n127(127, 'f');
    const std::string n300(300, 'g');
    taken t;
    t.args = {"/h", "/iinc.dat", "/s" + n127, "/u" + n300 + "X", "/lone.log", "/L", "/m1"};
    take(t);
    EXPECT_STREQ(t.s.histfile, "");
    EXPECT_STREQ(t.s.incfile, "inc.dat");
    EXPECT_EQ(std::string(t.s.searchfile), n127);
    EXPECT_EQ(std::string(t.s.usefile), n300 + "X");  // names are never cut
    ASSERT_EQ(t.s.logs, 2);
    EXPECT_STREQ(t.s.logfile[0], "one.log");
    EXPECT_STREQ(t.s.logfile[1], "");
    EXPECT_EQ(t.s.military, 1);
    EXPECT_EQ(t.err, "");
}

// Sixteen logs fit; the seventeenth is dropped with a warning that names it without its switch,
// and the earlier ones stay.
TEST(Options, SeventeenLogs) {
    taken t;
    for (int i = 1; i <= 17; ++i) t.args.push_back("/l" + std::to_string(i) + ".log");
    take(t);
    ASSERT_EQ(t.s.logs, 16);
    EXPECT_STREQ(t.s.logfile[15], "16.log");
    EXPECT_EQ(t.err, "KIRVO: 17.log exceeds log limit\n");
    // A log name is not cut: it points at the argument itself.
    taken u;
    u.args = {"/l" + std::string(300, 'n')};
    take(u);
    EXPECT_EQ(std::strlen(u.s.logfile[0]), 300u);
}

}  // namespace
}  // namespace kirvo
