#pragma once
// Five listed messages, in the list's own order (newest first), whose orders
// by each column differ from each other and from an order by the cells' raw
// text: Date by text would put "Tue, 10 Jan ... 17:00 +0900" after
// "Tue, 10 Jan ... 09:00 +0000", though it is an hour earlier; Subject and From
// by code point would put "Gamma" before "beta" and "Örjan" after "zed".

#include <iterator>
#include <string>

namespace uitest {

struct SortRow {
    const char* uidl;
    const char* header; // nullptr: the header is not fetched yet
};

inline const SortRow kSortRows[] = {
    {"1 uid-a", "Subject: beta\r\nFrom: =?UTF-8?B?w5ZyamFu?= <o@example.com>\r\nDate: Tue, 10 Jan 2023 09:00:00 +0000"},
    {"2 uid-b", "Subject: Alpha\r\nFrom: zed@example.com\r\nDate: Mon, 2 Jan 2023 10:00:00 +0000"},
    {"3 uid-c", "Subject: =?UTF-8?B?44Kr44K/44Kr44OK5L6/44KK?=\r\nFrom: ann@example.com\r\n"
                "Date: Tue, 10 Jan 2023 17:00:00 +0900"},
    {"4 uid-d", "Subject: Gamma\r\nFrom: Bob <bob@example.com>\r\nDate: not a date"},
    {"5 uid-e", nullptr},
};
inline constexpr int kSortRowCount = static_cast<int>(std::size(kSortRows));

// The decoded subjects, by list row; the unfetched row shows its UIDL line.
inline const char* const kSortRowSubjects[] = {"beta", "Alpha", "カタカナ便り", "Gamma", "* Message-ID:5 uid-e"};

} // namespace uitest
