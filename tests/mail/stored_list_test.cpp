// The stored messages as rows: each header read up to its blank line (and
// no further than kMaxStoredHeaderBytes, whatever the file holds), the rows
// merged with a server's list, and a stored copy opened only when sound.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mail/listing.h"
#include "mail/row_texts.h"
#include "mail/scratch_dir.h"
#include "mail/store.h"
#include "mail/stored_list.h"

namespace mail {
namespace {

// The same account is used for storing and for reading, as it decides which folder under the root
// is looked in.
const Account kAccount{"pop.example.jp", 995, "user"};

struct HeaderCase {
    const char* name;
    std::string bytes;
    std::string subject;      // what the row shows
    std::size_t headerLines;  // "+OK", the header's lines, "" and "."
};

// In the first two cases the second Subject lies after the blank line and must not be taken.
// "NoBody" has no blank line, yet gets one: "+OK", the subject, "" and "." make 4. "EndlessHeader"
// also gives 4, as the long line is dropped whole and "X: y" is never reached. Its run of x has to
// stay longer than kMaxStoredHeaderBytes, or the case no longer tests the cut.
const HeaderCase kHeaders[] = {
    {"CrLf", "Subject: a\r\nFrom: b\r\n\r\nSubject: not this\r\n", "a", 5},
    {"BareLf", "Subject: a\nFrom: b\n\nSubject: not this\n", "a", 5},
    {"NoBody", "Subject: a\r\n", "a", 4},
    // A header longer than the bound, no blank line: cut at a line end.
    {"EndlessHeader", "Subject: a\r\n" + std::string(200'000, 'x') + "\r\nX: y\r\n", "a", 4},
};

class StoredHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StoredHeader, IsReadUpToItsBlankLineAndBounded)
{
    testing::ScratchDir dir;
    {
        MailStore store = MailStore::Open(dir.path(), kAccount);
        ASSERT_TRUE(store.Deliver("uid-1", GetParam().bytes));
    }
    const StoredRows rows = ReadStoredRows(dir.path(), kAccount);
    ASSERT_EQ(rows.rows.size(), 1u) << rows.error;
    const ListedMessage& row = *rows.rows[0];
    EXPECT_EQ(GetSubject(row), GetParam().subject);
    EXPECT_EQ(row.header.Count(), GetParam().headerLines);
    EXPECT_EQ(row.header[0], "+OK");
    EXPECT_EQ(row.header[row.header.Count() - 1], ".");
    // The bound applies to the bytes taken from the file; the 16 leaves room for the lines added
    // around them, such as "+OK" and ".".
    EXPECT_LE(row.header.Text().size(), kMaxStoredHeaderBytes + 16);
    // The row comes from disk alone, so nothing is claimed about the server. The digest below ties
    // it to its uid.
    EXPECT_FALSE(row.onServer);
    ASSERT_TRUE(row.stored);
    EXPECT_EQ(row.stored->uidDigest, UidDigest("uid-1"));
}

INSTANTIATE_TEST_SUITE_P(Files, StoredHeader, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoredRowsTest, MergeMarksStoredServerRowsAndAppendsTheGoneOnes)
{
    testing::ScratchDir dir;
    {
        MailStore store = MailStore::Open(dir.path(), kAccount);
        ASSERT_TRUE(store.Deliver("uid-a", "Subject: a\r\n\r\n"));
        ASSERT_TRUE(store.Deliver("uid-gone", "Subject: gone\r\n\r\n"));
        ASSERT_TRUE(store.Deliver("uid-trash", "Subject: trash\r\n\r\n"));
        // Trashed while the store is open, so that only uid-a and uid-gone are left as rows,
        // although MailStore::List() would return all three.
        ASSERT_TRUE(store.MoveToTrash(*store.Find("uid-trash")));
    }
    const StoredRows stored = ReadStoredRows(dir.path(), kAccount);
    ASSERT_EQ(stored.rows.size(), 2u) << "the trash is not listed";
    // Deliberately not in number order: the merge has to keep the server's order. uid-b has no
    // stored copy, uid-a has one, and uid-gone is stored but missing here, which gives 2 + 1 = 3
    // rows.
    ListedMessages server{std::make_shared<ListedMessage>("2 uid-b"), std::make_shared<ListedMessage>("1 uid-a")};
    const ListedMessages merged = MergeStoredRows(server, stored.rows);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0]->uidlLine, "2 uid-b");
    EXPECT_FALSE(merged[0]->stored);
    EXPECT_TRUE(merged[0]->onServer);
    EXPECT_EQ(merged[1]->uidlLine, "1 uid-a");
    EXPECT_TRUE(merged[1]->stored);
    EXPECT_EQ(GetSubject(*merged[1]), "a") << "the stored header stands in for one not fetched";
    EXPECT_EQ(GetSubject(*merged[2]), "gone");
    EXPECT_FALSE(merged[2]->onServer);
    // The lists hold shared pointers, so the merge has to mark a copy of the row; a mark on the
    // shared object would show up here.
    EXPECT_FALSE(server[1]->stored) << "the run's own rows are not changed";
}

TEST(StoredRowsTest, ADamagedCopyIsNotShownAndSaysWhy)
{
    testing::ScratchDir dir;
    std::filesystem::path path;
    {
        MailStore store = MailStore::Open(dir.path(), kAccount);
        path = *store.Deliver("uid-a", "Subject: a\r\n\r\nbody\r\n");
    }
    const StoredRows stored = ReadStoredRows(dir.path(), kAccount);
    ASSERT_EQ(stored.rows.size(), 1u);
    std::string error;
    // Opening works before the damage, so the null further down can only come from the changed
    // byte.
    ASSERT_NE(ShowStored(dir.path(), kAccount, *stored.rows[0], error), nullptr) << error;
    // Opening with both in and out keeps the content; out alone would empty the file. Just the "S"
    // of "Subject" becomes "X", so the size still matches and only the comparison of contents can
    // fail. The row was read earlier, so ShowStored has to check the file when it opens it.
    std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "X";
    EXPECT_EQ(ShowStored(dir.path(), kAccount, *stored.rows[0], error), nullptr);
    EXPECT_NE(error.find("中身が記録と違います"), std::string::npos) << error;
}

TEST(StoredRowsTest, ReadingNeedsNoLockAndMakesNothing)
{
    testing::ScratchDir dir;
    // An account that was never received has no folder; reading it gives no rows and must not
    // create one.
    EXPECT_TRUE(ReadStoredRows(dir.path(), kAccount).rows.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / StoreFolderName(kAccount))) << "nothing made by a listing";
    MailStore receiving = MailStore::Open(dir.path(), kAccount); // a receive holds the lock
    ASSERT_TRUE(receiving.Deliver("uid-a", "Subject: a\r\n\r\n"));
    // The receiving store is still alive, so a second MailStore::Open would be refused as busy
    // here. Reading rows therefore can't go through that lock, and it sees a message delivered
    // while the receive goes on.
    const StoredRows rows = ReadStoredRows(dir.path(), kAccount);
    EXPECT_EQ(rows.rows.size(), 1u) << rows.error;
}

} // namespace
} // namespace mail
