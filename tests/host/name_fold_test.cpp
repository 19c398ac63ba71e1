// The one case folding for entry names: pairs Windows may take for one file
// fold together, letters it keeps apart stay apart, and the folding joins at
// least what the C library's Unicode case mapping joins.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>

#include "../../payload/entry_name.h"

namespace {

TEST(NameFold, PairsAcrossScripts) {
    struct Pair {
        char16_t a, b;
        bool together;
    } pairs[] = {
        {u'a', u'A', true},           {u'\u017E', u'\u017D', true},  // ž Ž
        {u'\u00FF', u'\u0178', true},  // ÿ Ÿ, far apart in the code
        {u'\u0561', u'\u0531', true},  // Armenian
        {u'\u10D0', u'\u1C90', true},  // Georgian and its capitals
        {u'\u2170', u'\u2160', true},  // Roman numerals
        {u'\u24D0', u'\u24B6', true},  // circled letters
        {u'\u03C3', u'\u03A3', true},  {u'\u03C2', u'\u03A3', true},  // σ ς Σ
        {u'\u0436', u'\u0416', true},  {u'\u0452', u'\u0402', true},  // Cyrillic
        {u'\uFF41', u'\uFF21', true},  // fullwidth
        {u'\u212A', u'K', true},       // the Kelvin sign errs towards equal
        {u'\u0138', u'\u0139', false},  // ĸ has no capital; Ĺ is another letter
        {u'\u013A', u'\u0139', true},   // ĺ Ĺ, after the odd one out
        {u'\u00DF', u'S', false},       // ß folds to several letters: kept as it is
        {u'A', u'B', false},           {u'\u0131', u'\u0130', true},  // dotless i, dotted I: towards equal
        {(char16_t)0xD801, (char16_t)0xD800, false},  // surrogates stay
    };
    for (const Pair& pair : pairs) {
        EXPECT_EQ(foldNameUnit(pair.a) == foldNameUnit(pair.b), pair.together)
            << std::hex << (int)pair.a << " and " << (int)pair.b;
    }
}

TEST(NameFold, KeysOfWholeNames) {
    char16_t a[32], b[32];
    foldEntryName(u"Data\\\u017Dluťoučký/ÿ. ", a);
    foldEntryName(u"DATA/\u017ELUŤOUČKÝ\\\u0178", b);
    EXPECT_EQ(std::u16string(a), std::u16string(b));
}

// Every unit the C library maps to another case folds with it; folding
// twice changes nothing.
TEST(NameFold, JoinsWhatTheCLibraryJoins) {
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    for (uint32_t unit = 1; unit < 0x10000; unit++) {
        if (unit >= 0xD800 && unit < 0xE000) continue;
        char16_t folded = foldNameUnit((char16_t)unit);
        EXPECT_EQ(foldNameUnit(folded), folded) << std::hex << unit;
        for (wint_t other : {towupper(unit), towlower(unit)}) {
            if (other >= 0x10000 || other == unit) continue;
            EXPECT_EQ(foldNameUnit((char16_t)other), folded) << std::hex << unit << " and " << other;
        }
    }
    setlocale(LC_CTYPE, "C");
}

}  // namespace
