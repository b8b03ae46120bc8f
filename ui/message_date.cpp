#include "ui/message_date.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace ui {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

struct NamedZone {
    std::string_view name;
    int minutes; // east of UTC
};
// RFC 5322 4.3's names, and JST, which Japanese mailers write bare. Deliberate:
// a military letter counts as UTC, since their signs were used both ways.
constexpr NamedZone kNamedZones[] = {
    {"ut", 0},          {"utc", 0},         {"gmt", 0},         {"z", 0},           {"est", -5 * 60},
    {"edt", -4 * 60},   {"cst", -6 * 60},   {"cdt", -5 * 60},   {"mst", -7 * 60},   {"mdt", -6 * 60},
    {"pst", -8 * 60},   {"pdt", -7 * 60},   {"jst", 9 * 60},
};

struct Fields {
    std::optional<int> day, month, year, zoneMinutes;
    int hour = 0, minute = 0, second = 0;
    bool timeSeen = false;
};

std::string Lower(std::string_view word)
{
    std::string out(word);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool AllLetters(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

int Number(std::string_view digits) // at most a few digits: checked by the caller
{
    int n = 0;
    for (const char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// The words of `text`: comments (nested, as RFC 5322 allows) and commas drop out.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    int depth = 0;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        const bool separator = depth > 0 || c == '(' || c == ')' || c == ',' || std::isspace(static_cast<unsigned char>(c));
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        if (separator && start != std::string_view::npos) {
            words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!separator && start == std::string_view::npos) {
            start = i;
        }
    }
    return words;
}

// "hh:mm" or "hh:mm:ss", one or two digits each.
bool ReadTime(std::string_view word, Fields& f)
{
    int parts[3] = {0, 0, 0};
    int count = 0;
    for (std::size_t at = 0;; ++count) {
        const std::size_t colon = std::min(word.find(':', at), word.size());
        const std::string_view part = word.substr(at, colon - at);
        if (count == 3 || !AllDigits(part) || part.size() > 2)
            return false;
        parts[count] = Number(part);
        if (colon == word.size())
            break;
        at = colon + 1;
    }
    if (count < 1 || f.timeSeen)
        return false;
    f.timeSeen = true;
    f.hour = parts[0];
    f.minute = parts[1];
    f.second = std::min(parts[2], 59); // a leap second is the second before it
    return true;
}

// "+hhmm" / "-hhmm".
bool ReadNumericZone(std::string_view word, Fields& f)
{
    const std::string_view digits = word.substr(1);
    if (digits.size() != 4 || !AllDigits(digits) || f.zoneMinutes)
        return false;
    const int hours = Number(digits.substr(0, 2));
    const int minutes = Number(digits.substr(2));
    if (minutes > 59)
        return false;
    f.zoneMinutes = (word[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

// A day name, a month name or a zone name; any other word of letters is an
// unknown zone name, which RFC 5322 4.3 takes as UTC.
bool ReadName(std::string_view word, Fields& f)
{
    const std::string lower = Lower(word);
    const std::string_view head = std::string_view(lower).substr(0, 3);
    if (lower.size() >= 3 && std::find(kDayNames.begin(), kDayNames.end(), head) != kDayNames.end())
        return true;
    const auto month = std::find(kMonths.begin(), kMonths.end(), head);
    if (lower.size() >= 3 && month != kMonths.end() && !f.month) {
        f.month = static_cast<int>(month - kMonths.begin()) + 1;
        return true;
    }
    if (f.zoneMinutes || lower.size() > 5)
        return false;
    const auto* zone = std::find_if(std::begin(kNamedZones), std::end(kNamedZones),
                                    [&lower](const NamedZone& z) { return z.name == lower; });
    f.zoneMinutes = zone != std::end(kNamedZones) ? zone->minutes : 0;
    return true;
}

// The day comes first; a number after it (or one of three or four digits) is the year.
bool ReadNumber(std::string_view word, Fields& f)
{
    if (word.size() > 4)
        return false;
    const int n = Number(word);
    if (!f.day && word.size() <= 2) {
        f.day = n;
        return true;
    }
    if (f.year)
        return false;
    // RFC 5322 4.3: two digits are 1950-2049, three digits are added to 1900.
    f.year = word.size() == 2 ? (n < 50 ? 2000 + n : 1900 + n) : word.size() == 3 ? 1900 + n : n;
    return true;
}

bool ReadWord(std::string_view word, Fields& f)
{
    if (word.find(':') != std::string_view::npos)
        return ReadTime(word, f);
    if (word[0] == '+' || word[0] == '-')
        return ReadNumericZone(word, f);
    if (AllDigits(word))
        return ReadNumber(word, f);
    if (AllLetters(word))
        return ReadName(word, f);
    return false;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Valid(const Fields& f)
{
    return f.day && f.month && f.year && *f.year >= 1900 && *f.day >= 1
           && *f.day <= DaysInMonth(*f.year, *f.month) && f.hour <= 23 && f.minute <= 59;
}

} // namespace

std::optional<std::int64_t> ParseMessageDate(std::string_view text)
{
    Fields f;
    for (const std::string_view word : Words(text.substr(0, std::min(text.size(), kMaxDateTextBytes))))
        if (!ReadWord(word, f))
            return std::nullopt;
    if (!Valid(f))
        return std::nullopt;
    const std::int64_t days = DaysFromCivil(*f.year, static_cast<unsigned>(*f.month), static_cast<unsigned>(*f.day));
    return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - std::int64_t{f.zoneMinutes.value_or(0)} * 60;
}

} // namespace ui
