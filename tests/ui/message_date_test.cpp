// The moment a "Date:" field means: RFC 5322's form, its obsolete forms and
// what broken mailers write, each in its own table, and what cannot be read.

#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "ui/message_date.h"

namespace {

// Three tables of texts go through one parameterised test, which compares what
// ui::ParseMessageDate returns with the expected Unix seconds or with no value. Most readable rows
// are different spellings of this one moment, so a row with another number marks a rule that
// changes the result. To add a case, add a row to the table that fits; the name becomes part of
// the test's name.
constexpr std::int64_t kJan2At10Utc = 1672653600; // 2023-01-02 10:00:00 UTC

// `seconds` without a value means the text must be refused. That differs from 0, which is a real
// moment, as the row TheEpoch shows.
struct DateRow {
    const char* name;
    std::string text;
    std::optional<std::int64_t> seconds;
};

class MessageDateTest : public ::testing::TestWithParam<DateRow> {};

TEST_P(MessageDateTest, MeansItsMoment)
{
    EXPECT_EQ(ui::ParseMessageDate(GetParam().text), GetParam().seconds) << GetParam().text;
}

// GoogleTest requires these names to be unique within one suite and made of letters and digits, so
// row names carry no spaces or dashes.
auto RowName = [](const auto& info) { return std::string(info.param.name); };

// The zone is subtracted from the written time: 15:30 at +0530 is 10:00 UTC, and 22:00 on 1
// January at -1200 is 10:00 on the 2nd. Second 60 counts as second 59, one less than 1483228800,
// the start of 2017.
const DateRow kWellFormed[] = {
    {"Utc", "Mon, 2 Jan 2023 10:00:00 +0000", kJan2At10Utc},
    {"ZoneEastOfUtc", "Mon, 2 Jan 2023 19:00:00 +0900", kJan2At10Utc},
    {"ZoneWestOfUtc", "Mon, 2 Jan 2023 05:00:00 -0500", kJan2At10Utc},
    {"ZoneWithMinutes", "Mon, 2 Jan 2023 15:30:00 +0530", kJan2At10Utc},
    {"ZoneMovesTheDay", "Sun, 1 Jan 2023 22:00:00 -1200", kJan2At10Utc},
    {"NoDayName", "2 Jan 2023 10:00:00 +0000", kJan2At10Utc},
    {"NoSeconds", "Mon, 2 Jan 2023 10:00 +0000", kJan2At10Utc},
    {"TwoDigitDay", "Mon, 02 Jan 2023 10:00:00 +0000", kJan2At10Utc},
    {"CommentAfterZone", "Mon, 2 Jan 2023 19:00:00 +0900 (JST)", kJan2At10Utc},
    {"NestedComments", "Mon, (a (b) c) 2 Jan 2023 10:00:00 +0000", kJan2At10Utc},
    {"FoldedSpacing", "Mon,\r\n 2\t Jan  2023   10:00:00 +0000", kJan2At10Utc},
    {"LeapDay", "Thu, 29 Feb 2024 00:00:00 +0000", 1709164800},
    {"TheEpoch", "Thu, 1 Jan 1970 00:00:00 +0000", 0},
    {"LeapSecondIsTheSecondBefore", "Sat, 31 Dec 2016 23:59:60 +0000", 1483228799},
};
INSTANTIATE_TEST_SUITE_P(WellFormed, MessageDateTest, ::testing::ValuesIn(kWellFormed), RowName);

// Short years are completed: 23 gives 2023, 99 gives 1999, and 123 is added to 1900. Named zones
// shift the time (05:00 EST and 03:00 PDT are both 10:00 UTC), while single letters and unknown
// names count as UTC. An unclosed comment swallows the time behind it, which leaves midnight,
// 1672617600.
const DateRow kObsoleteAndBroken[] = {
    {"TwoDigitYearAfter2000", "2 Jan 23 10:00:00 +0000", kJan2At10Utc},
    {"TwoDigitYearBefore2000", "2 Jan 99 10:00:00 +0000", 915271200},
    {"ThreeDigitYear", "2 Jan 123 10:00:00 +0000", kJan2At10Utc},
    {"Gmt", "Mon, 2 Jan 2023 10:00:00 GMT", kJan2At10Utc},
    {"UsEastern", "Mon, 2 Jan 2023 05:00:00 EST", kJan2At10Utc},
    {"UsPacificSummer", "Mon, 2 Jan 2023 03:00:00 PDT", kJan2At10Utc},
    {"MilitaryLetterIsUtc", "Mon, 2 Jan 2023 10:00:00 A", kJan2At10Utc},
    {"UnknownZoneNameIsUtc", "Mon, 2 Jan 2023 10:00:00 XYZ", kJan2At10Utc},
    {"BareJst", "Mon, 2 Jan 2023 19:00:00 JST", kJan2At10Utc},
    {"NoZoneIsUtc", "Mon, 2 Jan 2023 10:00:00", kJan2At10Utc},
    {"NoTimeIsMidnight", "Mon, 2 Jan 2023", 1672617600},
    {"LowerCaseNames", "mon, 2 jan 2023 10:00:00 gmt", kJan2At10Utc},
    {"LongNames", "Monday, 2 January 2023 10:00:00 +0000", kJan2At10Utc},
    {"AsctimeOrder", "Mon Jan  2 10:00:00 2023", kJan2At10Utc},
    {"UnclosedCommentRunsToTheEnd", "Mon, 2 Jan 2023 (10:00:00 +0000", 1672617600},
    {"TrailingSpaceBeyondTheReadPart", "Mon, 2 Jan 2023 10:00:00 +0000" + std::string(100000, ' '), kJan2At10Utc},
};
INSTANTIATE_TEST_SUITE_P(ObsoleteAndBroken, MessageDateTest, ::testing::ValuesIn(kObsoleteAndBroken), RowName);

// Values out of range are refused and not carried over: 31 April does not become 1 May. Repeated
// parts are refused too, as no choice between them would be certain. The 20-digit year is more
// than 64 bits can hold, and the rows of a million characters must also end with no value.
const DateRow kUnreadable[] = {
    {"Empty", "", std::nullopt},
    {"Words", "not a date", std::nullopt},
    {"IsoForm", "2023-01-02T10:00:00Z", std::nullopt},
    {"NoYear", "Mon, 2 Jan 10:00:00 +0000", std::nullopt},
    {"NoMonth", "2 2023 10:00:00 +0000", std::nullopt},
    {"DayPastTheMonth", "31 Apr 2023 10:00:00 +0000", std::nullopt},
    {"NoLeapDay", "29 Feb 2023 10:00:00 +0000", std::nullopt},
    {"DayZero", "0 Jan 2023 10:00:00 +0000", std::nullopt},
    {"Hour24", "2 Jan 2023 24:00:00 +0000", std::nullopt},
    {"Minute60", "2 Jan 2023 10:60:00 +0000", std::nullopt},
    {"FourPartTime", "2 Jan 2023 10:00:00:00 +0000", std::nullopt},
    {"TwoTimes", "2 Jan 2023 10:00 11:00 +0000", std::nullopt},
    {"ShortZone", "2 Jan 2023 10:00:00 +09", std::nullopt},
    {"ZoneMinutes60", "2 Jan 2023 10:00:00 +0960", std::nullopt},
    {"TwoZones", "2 Jan 2023 10:00:00 +0000 +0900", std::nullopt},
    {"LongNumber", "2 Jan 20230000000000000000 10:00:00", std::nullopt},
    {"NotUtf8", "\xff\xfe 2 Jan 2023", std::nullopt},
    {"EndlessComment", std::string(1000000, '('), std::nullopt},
    {"EndlessDigits", std::string(1000000, '7'), std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Unreadable, MessageDateTest, ::testing::ValuesIn(kUnreadable), RowName);

} // namespace
