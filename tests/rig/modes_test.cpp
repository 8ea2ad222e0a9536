/*
 * Pins the pure mode helpers. These are choosing SSB by frequency, decoding raw rig mode bits into
 * text, hex formatting of raw values, and turning requested mode text into a name, an optional rig
 * mode value and an optional CAT text for a tune or a split. Each test runs a table of cases and
 * prints the input on a mismatch.
 */
#include "kovrel/rig/modes.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kovrel::rig {
namespace {

TEST(SsbByFrequency, BandEdgesAreInclusive) {
    struct Case {
        std::int64_t hz;
        std::int64_t value;
    };
    // 128 (LSB) inside 1.8–2.0, 3.5–4.0 and 7.0–7.3 MHz with both edges included. One hertz
    // outside, zero, negative values and 14074000 give 256 (USB).
    for (const Case c : {Case{1800000, 128}, {2000000, 128}, {3500000, 128}, {4000000, 128}, {7000000, 128},
                         {7300000, 128}, {1799999, 256}, {2000001, 256}, {3499999, 256}, {4000001, 256},
                         {6999999, 256}, {7300001, 256}, {0, 256}, {-3600000, 256}, {14074000, 256}}) {
        EXPECT_EQ(resolve_ssb_mode(c.hz), c.value) << c.hz;
        EXPECT_EQ(resolve_ssb_mode_str(c.hz), c.value == 128 ? "LSB" : "USB") << c.hz;
    }
}

// The lowest set bit decides: 258 is 256|2, so bit 2 wins and gives CW. A value of 0, or one with
// only bits above 0xFFFF, falls back to SSB by frequency.
TEST(ModeBitsToStr, DecodesLowestSetBitOfLow16Bits) {
    struct Case {
        std::int64_t value;
        std::int64_t hz;
        std::string mode;
    };
    for (const Case& c : {
             Case{0, 3500000, "LSB"},
             {0, 14074000, "USB"},
             {0x10000, 3500000, "LSB"},  // only higher bits: SSB by frequency
             {0x7FFF0000, 14074000, "USB"},
             {1, 7100000, "LSB"},
             {257, 3500000, "LSB"},  // SSB bit beats USB
             {257, 14074000, "USB"},
             {258, 14074000, "CW"},  // CW bit beats USB
             {2 | 0x10000, 14074000, "CW"},
             {4, 0, "RTTY"},
             {8, 0, "AM"},
             {16, 0, "FM"},
             {32, 0, "DIGI"},
             {64, 0, "PKT"},
             {128, 14074000, "LSB"},  // the LSB bit is LSB whatever the frequency
             {256, 3500000, "USB"},
             {512, 0, "CW-R"},
             {1024, 0, "RTTY-R"},
             {2048, 0, "DIG-L"},
             {4096, 0, "DIG-U"},
             {4096 | 8192, 0, "DIG-U"},
             {-1, 3500000, "LSB"},  // all bits set: the SSB bit comes first
             {-2, 0, "CW"},
         }) {
        EXPECT_EQ(_mode_bits_to_str(c.value, c.hz), c.mode) << c.value;
    }
}

// When the only low bits set are above 4096, the whole value is printed through hex_rig_mode.
TEST(ModeBitsToStr, OnlyBitsAbove4096GiveTheWholeValueInHex) {
    EXPECT_EQ(_mode_bits_to_str(8192, 14074000), "0x00002000");
    EXPECT_EQ(_mode_bits_to_str(0x8000, 3500000), "0x00008000");
    EXPECT_EQ(_mode_bits_to_str(0x12342000, 0), "0x12342000");        // higher bits shown too
    EXPECT_EQ(_mode_bits_to_str(0x123456782000, 0), "0x123456782000");  // more than eight digits
    // -57344 is -0xE000, whose low 16 bits in two's complement are 0x2000. The text keeps the
    // minus sign inside the padding.
    EXPECT_EQ(_mode_bits_to_str(-57344, 0), "0x-000E000");           // low bits 0x2000, negative
}

// Width eight includes the minus sign, so -1 gets seven digits. Wider values are not cut.
TEST(HexRigMode, AtLeastEightUpperCaseDigitsSignedForNegatives) {
    EXPECT_EQ(hex_rig_mode(0), "0x00000000");
    EXPECT_EQ(hex_rig_mode(1024), "0x00000400");
    EXPECT_EQ(hex_rig_mode(0xABCDEF), "0x00ABCDEF");
    EXPECT_EQ(hex_rig_mode(0x1FFFFFFFF), "0x1FFFFFFFF");
    EXPECT_EQ(hex_rig_mode(-1), "0x-0000001");
    EXPECT_EQ(hex_rig_mode(-0x12345678), "0x-12345678");
}

// Expected results; nullopt means the mode has no rig value or no CAT text.
struct ModeCase {
    std::string text;
    std::int64_t hz;
    std::string mode;
    std::optional<std::int64_t> rig_mode;
    std::optional<std::string> cat;
};

// A mismatch prints an absent rig mode as -1 and an absent CAT text as None.
void expect_resolves(const ResolvedMode& got, const ModeCase& c, const char* rule) {
    EXPECT_EQ(got, (ResolvedMode{c.mode, c.rig_mode, c.cat})) << rule << " \"" << c.text << "\" at " << c.hz << ": got "
                                                              << got.mode << " " << got.rig_mode.value_or(-1) << " "
                                                              << got.cat.value_or("None");
}

// Inputs on which the tune and split rules agree.
TEST(ResolveMode, BothRulesAgree) {
    // Empty, "none", "Null", "?" and "ssb" choose SSB by frequency. Explicit LSB and USB keep
    // their side in any band. Unicode white space is trimmed and upper-casing is full, so ß
    // becomes SS.
    for (const ModeCase& c : {
             ModeCase{"", 7000000, "LSB", 128, "MD01;"},
             {"", 14074000, "USB", 256, "MD02;"},
             {"none", 3600000, "LSB", 128, "MD01;"},
             {"Null", 14074000, "USB", 256, "MD02;"},
             {"?", 1900000, "LSB", 128, "MD01;"},
             {"ssb", 7300000, "LSB", 128, "MD01;"},
             {" SSB ", 7300001, "USB", 256, "MD02;"},
             {"  cw  ", 14074000, "CW", 2, "MD03;"},
             {"\t\u00a0usb\u3000\n", 3500000, "USB", 256, "MD02;"},  // Unicode white space; USB stays USB in an LSB band
             {"lsb", 14074000, "LSB", 128, "MD01;"},
             {"rtty-r", 14074000, "RTTY-R", 1024, std::nullopt},
             {"ft8", 7074000, "FT8", 256, "MD02;"},
             {"RTTY", 0, "RTTY", 4, "MD08;"},
             {"DIG-L", 0, "DIG-L", 2048, "MD08;"},
             {"data-u", 0, "DATA-U", 4096, "MD0C;"},
             {"cw-l", 0, "CW-L", 512, "MD07;"},
             {"am", 0, "AM", 8, "MD05;"},
             {"fm", 0, "FM", 16, "MD04;"},
             {"PKT", 14074000, "PKT", std::nullopt, std::nullopt},
             {"olivia", 14074000, "OLIVIA", std::nullopt, std::nullopt},
             {"stra\u00dfe", 0, "STRASSE", std::nullopt, std::nullopt},  // full upper-casing
             {"\u00e9t\u00e9", 0, "\u00c9T\u00c9", std::nullopt, std::nullopt},
             {"c w", 0, "C W", std::nullopt, std::nullopt},  // inner space is kept
         }) {
        expect_resolves(resolve_qsy_mode(c.text, c.hz), c, "qsy");
        expect_resolves(resolve_split_mode(c.text, c.hz), c, "split");
    }
}

// "UNK" and "UNKN" mean SSB for a tune only.
TEST(ResolveMode, UnknownMeansSsbForTuneOnly) {
    // For a tune "unk" resolves like an empty text, e.g. LSB at 7000000 Hz. A split keeps it as
    // plain text with no rig value or CAT text.
    for (const ModeCase& c : {ModeCase{"unk", 7000000, "LSB", 128, "MD01;"}, {" UNKN", 14074000, "USB", 256, "MD02;"}})
        expect_resolves(resolve_qsy_mode(c.text, c.hz), c, "qsy");
    for (const ModeCase& c : {ModeCase{"unk", 7000000, "UNK", std::nullopt, std::nullopt},
                              {" UNKN", 14074000, "UNKN", std::nullopt, std::nullopt}})
        expect_resolves(resolve_split_mode(c.text, c.hz), c, "split");
}

}  // namespace
}  // namespace kovrel::rig
