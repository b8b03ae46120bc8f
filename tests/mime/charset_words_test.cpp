// Well-formed encoded words in the charsets a real mailbox holds, in both
// encodings, and the examples of RFC 2047 section 8 and RFC 2231 section 5
// as whole header fields. Broken forms are in broken_mailer_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/header_lines.h"
#include "mime/encoded_word.h"
#include "mime/header.h"

namespace mime {
namespace {

// A generic lambda, so it serves both WordCase and FieldCase, needing only a name member.
// GoogleTest accepts letters and digits here and wants names unique within one instantiation; the
// prefix keeps instantiations apart, as in Japanese/CharsetWordTest.Decodes/Iso2022JpQ.
auto ParamName = [](const auto& info) { return std::string(info.param.name); };

struct WordCase {
    const char* name;
    // A view of a string literal, which lives as long as the program. A row built from a temporary
    // std::string would leave it dangling by the time the test runs.
    std::string_view text;
    std::string_view decoded;
};

// One body serves a table for each group of languages and one for runs. A new table needs its own
// instantiation with a new prefix; without one its rows are not run.
class CharsetWordTest : public testing::TestWithParam<WordCase> {};

TEST_P(CharsetWordTest, Decodes)
{
    const WordCase& c = GetParam();
    EXPECT_EQ(DecodeHeaderText(c.text), c.decoded);
}

// Each text encoded in its charset by the test's author (Python codecs).
const WordCase kJapaneseCases[] = {
    {"Iso2022JpQ", "=?ISO-2022-JP?Q?=1B=24B=24*8+=40Q=24j=24N=2440MMj=1B=28B?=", "お見積りのご依頼"},
    {"ShiftJisQ", "=?Shift_JIS?Q?=82=A8=8C=A9=90=CF=82=E8=82=CC=82=B2=88=CB=97=8A?=", "お見積りのご依頼"},
    {"EucJpQ", "=?EUC-JP?Q?=A4=AA=B8=AB=C0=D1=A4=EA=A4=CE=A4=B4=B0=CD=CD=EA?=", "お見積りのご依頼"},
    {"Utf8Q", "=?UTF-8?Q?=E3=81=8A=E8=A6=8B=E7=A9=8D=E3=82=8A=E3=81=AE=E3=81=94=E4=BE=9D=E9=A0=BC?=", "お見積りのご依頼"},
    {"Utf8QLowerCaseHex", "=?utf-8?q?=e4=ba=ac=e9=83=bd?=", "京都"},
    {"Windows31JCircledOneAndTilde", "=?Windows-31J?B?h0CBYA==?=", "①～"},
    {"Cp932CircledOneAndTilde", "=?cp932?B?h0CBYA==?=", "①～"},
    {"XSjisCircledOneAndTilde", "=?x-sjis?B?h0CBYA==?=", "①～"},
    {"MsKanjiName", "=?MS_Kanji?B?jlKTY5G+mFk=?=", "山田太郎"},
    {"CsIso2022JpCircledOneAndTilde", "=?csISO2022JP?B?GyRCLSEhQRsoQg==?=", "①～"},
    {"Iso2022JpMsCircledOneAndTilde", "=?ISO-2022-JP-MS?B?GyRCLSEhQRsoQg==?=", "①～"},
    {"EucJpAliasCircledOneAndTilde", "=?eucJP?B?raGhwQ==?=", "①～"},
};

// The alias rows check that a label picks the right table. h0CBYA== is the bytes 87 40 81 60, and
// raGhwQ== is AD A1 A1 C1; both must give the circled one and the fullwidth tilde. The circled one
// is an NEC extension, so a converter limited to the JIS standard set would fail these rows.
INSTANTIATE_TEST_SUITE_P(Japanese, CharsetWordTest, testing::ValuesIn(kJapaneseCases), ParamName);

// Mail labelled gb2312 often holds GBK text, so that label must be read with the wider table: the
// second character of GbkTextLabelledGb2312 is E9 46, whose second byte lies below the A1 where
// GB2312 second bytes start. In Gb18030FourByteCharacter, 95 32 82 36 is the single character
// U+20000, which takes a surrogate pair in UTF-16. Big5 second bytes can be ASCII letters, so
// Big5Q has pairs such as "=B3q", the bytes B3 71.
const WordCase kChineseCases[] = {
    {"Gb2312B", "=?GB2312?B?u+HS6c2o1qqjusP3zOzPws7nyP214w==?=", "会议通知：明天下午三点"},
    {"Gb2312Q", "=?gb2312?Q?=BB=E1=D2=E9=CD=A8=D6=AA=A3=BA=C3=F7=CC=EC=CF=C2=CE=E7=C8=FD=B5=E3?=",
     "会议通知：明天下午三点"},
    {"GbkTextLabelledGb2312", "=?gb2312?B?1uzpRrv5tcS9sruw?=", "朱镕基的讲话"},
    {"GbkB", "=?GBK?B?1uzpRrv5tcS9sruw?=", "朱镕基的讲话"},
    {"Gb18030FourByteCharacter", "=?GB18030?B?lTKCNtfW?=", "𠀀字"},
    {"Big5B", "=?Big5?B?t3zEs7Nxqr6hR6n6pNGkVaTIpFTCSQ==?=", "會議通知：明天下午三點"},
    {"Big5Q", "=?big5?Q?=B7=7C=C4=B3=B3q=AA=BE=A1G=A9=FA=A4=D1=A4U=A4=C8=A4T=C2I?=", "會議通知：明天下午三點"},
};

INSTANTIATE_TEST_SUITE_P(Chinese, CharsetWordTest, testing::ValuesIn(kChineseCases), ParamName);

// The two Cp949 rows carry a syllable outside the standard EUC-KR set: "=8Cc" is the pair 8C 63,
// and EUC-KR lead bytes start at A1. Both labels must therefore be read with the wider code page
// 949. In the Q rows the underscore is the blank and =3A the colon.
const WordCase kKoreanCases[] = {
    {"EucKrB", "=?EUC-KR?B?yLjAxyC+yLO7OiCzu8DPIL/AyMQgvLwgvcM=?=", "회의 안내: 내일 오후 세 시"},
    {"EucKrQ", "=?euc-kr?Q?=C8=B8=C0=C7_=BE=C8=B3=BB=3A_=B3=BB=C0=CF_=BF=C0=C8=C4_=BC=BC_=BD=C3?=",
     "회의 안내: 내일 오후 세 시"},
    {"Cp949TextLabelledKsC5601", "=?ks_c_5601-1987?B?jGO55rCix88gyLjAxw==?=", "똠방각하 회의"},
    {"Cp949TextLabelledEucKr", "=?EUC-KR?Q?=8Cc=B9=E6=B0=A2=C7=CF_=C8=B8=C0=C7?=", "똠방각하 회의"},
};

INSTANTIATE_TEST_SUITE_P(Korean, CharsetWordTest, testing::ValuesIn(kKoreanCases), ParamName);

// The two charsets give different letters for the same byte, so a label mapped to the wrong table
// would yield plausible but wrong Cyrillic: F0 is the capital П that opens the KOI8-R text and the
// small р near the end of the windows-1251 one.
const WordCase kRussianCases[] = {
    {"Koi8RB", "=?KOI8-R?B?8NLJ18XULCDLwcsgxMXMwT8=?=", "Привет, как дела?"},
    {"Koi8RQ", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4=2C_=CB=C1=CB_=C4=C5=CC=C1=3F?=", "Привет, как дела?"},
    {"Windows1251B", "=?windows-1251?B?zvL3uPIg5+Ag/+3i4PD8?=", "Отчёт за январь"},
    {"Windows1251Q", "=?Windows-1251?Q?=CE=F2=F7=B8=F2_=E7=E0_=FF=ED=E2=E0=F0=FC?=", "Отчёт за январь"},
};

INSTANTIATE_TEST_SUITE_P(Russian, CharsetWordTest, testing::ValuesIn(kRussianCases), ParamName);

// ISO-8859-15 differs from ISO-8859-1 in a few places: A4 must give the euro sign and BD the œ,
// not ¤ and ½. The last row wants the label iso-8859-1 read as windows-1252, since 93, 94, 96 and
// 80 are control codes in ISO-8859-1. An escape takes exactly two hex digits, so "=805" is the
// byte 80 and then the digit 5.
const WordCase kEuropeanCases[] = {
    {"Iso88591Q", "=?ISO-8859-1?Q?Caf=E9_cr=E8me_=E0_la_fran=E7aise?=", "Café crème à la française"},
    {"Iso88591B", "=?iso-8859-1?B?Q2Fm6SBjcuhtZSDgIGxhIGZyYW7nYWlzZQ==?=", "Café crème à la française"},
    {"Iso885915Q", "=?ISO-8859-15?Q?Prix_=3A_10_=A4_=BDuvre?=", "Prix : 10 € œuvre"},
    {"Iso885915B", "=?iso-8859-15?B?UHJpeCA6IDEwIKQgvXV2cmU=?=", "Prix : 10 € œuvre"},
    {"Windows1252Q", "=?windows-1252?Q?=93Smart=94_quotes_=96_=805?=", "“Smart” quotes – €5"},
    {"Windows1252B", "=?Windows-1252?B?k1NtYXJ0lCBxdW90ZXMgliCANQ==?=", "“Smart” quotes – €5"},
    {"Windows1252TextLabelledIso88591", "=?iso-8859-1?Q?=93Smart=94_quotes_=96_=805?=", "“Smart” quotes – €5"},
};

INSTANTIATE_TEST_SUITE_P(European, CharsetWordTest, testing::ValuesIn(kEuropeanCases), ParamName);

// Runs of one charset are read together, whatever the encoding or the label.
const WordCase kRunCases[] = {
    {"QAndBWordsOfOneCharset", "=?UTF-8?Q?Caf=C3=A9?= =?UTF-8?B?IGNyw6htZQ==?=", "Café crème"},
    {"Iso2022JpKanjiModeFromBIntoQ", "=?ISO-2022-JP?B?GyRCJCI=?= =?iso-2022-jp?q?=24=24=1B=28B?=", "あい"},
    {"AliasesOfOneCharsetFormOneRun", "=?Shift_JIS?B?gqA=?= =?cp932?Q?=82=A2?=", "あい"},
    {"LanguageSuffixJoinsRun", "=?UTF-8*ja?B?5bGx55Sw?= =?UTF-8?B?5aSq6YOO?=", "山田太郎"},
    {"EveryCharsetOfTheMixDecoded",
     "=?UTF-8?B?44GC?= =?GB2312?B?u+E=?= =?KOI8-R?B?8A==?= =?ISO-8859-1?Q?=E9?= =?Big5?B?t3w=?=", "あ会Пé會"},
    // A field may name any number of charsets: none of its words is left raw.
    {"TwelveCharsetsInOneField",
     "=?UTF-8?Q?=E3=81=82?= =?ISO-8859-1?Q?=E9?= =?ISO-8859-2?Q?=F5?= =?ISO-8859-5?Q?=B6?= =?ISO-8859-7?Q?=EB?= "
     "=?KOI8-R?Q?=F0?= =?windows-1251?Q?=B8?= =?GB2312?Q?=BB=E1?= =?Big5?Q?=B7=7C?= =?EUC-KR?Q?=C8=B8?= "
     "=?Shift_JIS?Q?=82=A2?= =?EUC-JP?Q?=A4=A6?=",
     "あéőЖλПё会會회いう"},
    // More charsets than the converter cache holds, twice over: each one is
    // opened again after it was closed to make room, and still reads right.
    {"TwentyCharsetsTwiceInOneField",
     "=?UTF-8?Q?=E3=81=82?= =?ISO-8859-1?Q?=E9?= =?ISO-8859-2?Q?=F5?= =?ISO-8859-5?Q?=B6?= =?ISO-8859-7?Q?=EB?= "
     "=?KOI8-R?Q?=F0?= =?windows-1251?Q?=B8?= =?GB2312?Q?=BB=E1?= =?Big5?Q?=B7=7C?= =?EUC-KR?Q?=C8=B8?= "
     "=?Shift_JIS?Q?=82=A2?= =?EUC-JP?Q?=A4=A6?= =?ISO-8859-3?Q?=F8?= =?ISO-8859-4?Q?=B1?= =?ISO-8859-9?Q?=FE?= "
     "=?ISO-8859-13?Q?=FE?= =?windows-1250?Q?=9D?= =?windows-1253?Q?=D9?= =?KOI8-U?Q?=A7?= =?ISO-8859-8?Q?=F9?= "
     "=?UTF-8?Q?=E3=81=82?= =?ISO-8859-1?Q?=E9?= =?ISO-8859-2?Q?=F5?= =?ISO-8859-5?Q?=B6?= =?ISO-8859-7?Q?=EB?= "
     "=?KOI8-R?Q?=F0?= =?windows-1251?Q?=B8?= =?GB2312?Q?=BB=E1?= =?Big5?Q?=B7=7C?= =?EUC-KR?Q?=C8=B8?= "
     "=?Shift_JIS?Q?=82=A2?= =?EUC-JP?Q?=A4=A6?= =?ISO-8859-3?Q?=F8?= =?ISO-8859-4?Q?=B1?= =?ISO-8859-9?Q?=FE?= "
     "=?ISO-8859-13?Q?=FE?= =?windows-1250?Q?=9D?= =?windows-1253?Q?=D9?= =?KOI8-U?Q?=A7?= =?ISO-8859-8?Q?=F9?=",
     "あéőЖλПё会會회いうĝąşžťΩїשあéőЖλПё会會회いうĝąşžťΩїש"},
};

// Joining bytes before conversion matters most for ISO-2022-JP. In Iso2022JpKanjiModeFromBIntoQ
// the first word is ESC $ B 24 22 and leaves the text in kanji mode; the second starts with 24 24,
// which is い only in that mode and would be two dollar signs if converted alone.
INSTANTIATE_TEST_SUITE_P(Runs, CharsetWordTest, testing::ValuesIn(kRunCases), ParamName);

struct FieldCase {
    const char* name;
    // Must hold at least one line, the first with the field name and its colon. Further lines are
    // folded continuations and start with a blank.
    std::vector<std::string_view> lines; // the header lines of one field
    std::string_view decoded;
};

// Goes through GetHeaderDecoded rather than DecodeHeaderText, so finding the field and unfolding
// its lines are tested along with the decoding.
class RfcExampleTest : public testing::TestWithParam<FieldCase> {};

TEST_P(RfcExampleTest, DecodesField)
{
    const FieldCase& c = GetParam();
    const base::TextLines header = testsupport::HeaderAnswer({c.lines.begin(), c.lines.end()});
    const std::string_view first = c.lines.front();
    // Takes the name with its colon from the row itself: in "From: =?US-ASCII..." the colon is at
    // 4, so five characters give "From:". A first line without a colon would give an empty name,
    // because npos + 1 wraps to 0.
    const std::string name(first.substr(0, first.find(':') + 1));
    EXPECT_EQ(GetHeaderDecoded(header, name), c.decoded);
}

// RFC 2047 section 8, the messages and then the table of display forms.
const FieldCase kRfc2047Cases[] = {
    {"FromUsAscii", {"From: =?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>"}, "Keith Moore <moore@cs.utk.edu>"},
    {"ToLatin1", {"To: =?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>"}, "Keld Jørn Simonsen <keld@dkuug.dk>"},
    {"CcWordBeforeText", {"CC: =?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>"},
     "André Pirard <PIRARD@vm1.ulg.ac.be>"},
    {"SubjectTwoCharsetsFolded",
     {"Subject: =?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=", "    =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?="},
     "If you can read this you understand the example."},
    {"FromOlle", {"From: =?ISO-8859-1?Q?Olle_J=E4rnefors?= <ojarnef@admin.kth.se>"}, "Olle Järnefors <ojarnef@admin.kth.se>"},
    {"FromPatrik", {"From: =?ISO-8859-1?Q?Patrik_F=E4ltstr=F6m?= <paf@nada.kth.se>"}, "Patrik Fältström <paf@nada.kth.se>"},
    {"FromWithHebrewComment",
     {"From: Nathaniel Borenstein <nsb@thumper.bellcore.com>", "    (=?iso-8859-8?b?7eXs+SDv4SDp7Oj08A==?=)"},
     "Nathaniel Borenstein <nsb@thumper.bellcore.com> (םולש ןב ילטפנ)"},
    {"OneWord", {"Subject: (=?ISO-8859-1?Q?a?=)"}, "(a)"},
    {"WordThenText", {"Subject: (=?ISO-8859-1?Q?a?= b)"}, "(a b)"},
    {"TwoWordsOneSpace", {"Subject: (=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)"}, "(ab)"},
    {"TwoWordsTwoSpaces", {"Subject: (=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)"}, "(ab)"},
    {"TwoWordsFolded", {"Subject: (=?ISO-8859-1?Q?a?=", "    =?ISO-8859-1?Q?b?=)"}, "(ab)"},
    {"UnderscoreIsSpace", {"Subject: (=?ISO-8859-1?Q?a_b?=)"}, "(a b)"},
    {"SpaceEncodedInSecondCharset", {"Subject: (=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)"}, "(a b)"},
};

// Blanks between two words vanish, folded or not, so a blank meant to be seen must be encoded
// inside a word, as the "_b" of the last row. In SubjectTwoCharsetsFolded the first word ends in
// "yo" and the second begins with "u", which must meet as "you" across the fold and the change of
// charset. The Hebrew row expects the letters in the order of their bytes, with no reordering for
// right-to-left display.
INSTANTIATE_TEST_SUITE_P(Rfc2047, RfcExampleTest, testing::ValuesIn(kRfc2047Cases), ParamName);

// RFC 2231 section 5: a language after the charset, which the list drops.
const FieldCase kRfc2231Cases[] = {
    {"LanguageInQWord", {"Subject: =?US-ASCII*EN?Q?Keith_Moore?="}, "Keith Moore"},
    {"LanguageInBWord", {"Subject: =?UTF-8*ja?B?QUJD?="}, "ABC"},
    {"LanguageWithRegion", {"From: =?ISO-8859-1*fr-CA?Q?Andr=E9?= <andre@example.ca>"}, "André <andre@example.ca>"},
    {"JapaneseWithLanguage", {"Subject: =?ISO-2022-JP*ja?B?GyRCMnE1RCROJCpDTiRpJDsbKEI=?="}, "会議のお知らせ"},
};

// The charset name ends at the asterisk: "ISO-8859-1*fr-CA" must be looked up as ISO-8859-1. A
// lookup of the whole label would find no charset, and the word would stay as written.
INSTANTIATE_TEST_SUITE_P(Rfc2231, RfcExampleTest, testing::ValuesIn(kRfc2231Cases), ParamName);

} // namespace
} // namespace mime
