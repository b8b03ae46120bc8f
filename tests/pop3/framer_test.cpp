// Where an answer ends in the byte stream: the same end whatever way the
// bytes are cut into reads, the status line's bound, the answer's limit, and
// answers arriving back to back.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pop3/framer.h"

namespace pop3test {
namespace {

using pop3::detail::Framer;
using pop3::detail::Framing;
using pop3::detail::kMaxStatusLine;

struct FrameCase {
    const char* name;
    Framing framing;
    std::string stream;     // the answer and whatever follows it
    std::size_t answerSize; // how many leading bytes are the answer (unchecked when too long)
    std::string status;     // the status line as reported (unchecked when too long)
    bool tooLong = false;
    std::uint64_t limit = std::uint64_t{1} << 30;
};

struct Outcome {
    std::size_t taken = 0;
    bool done = false;
    bool tooLong = false;
    std::string status;
};

// Feeds `stream` cut at `cuts` (increasing offsets) as separate reads, each
// read's unused rest held back as the connection does; stops at the end.
Outcome Feed(const FrameCase& c, const std::vector<std::size_t>& cuts)
{
    Framer framer(c.framing, c.limit);
    Outcome out;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(c.stream.size());
    for (const std::size_t to : ends) {
        const std::size_t used = framer.Take(std::string_view(c.stream).substr(from, to - from));
        out.taken += used;
        if (framer.Done()) {
            EXPECT_EQ(framer.Take("more"), 0U) << "a finished answer takes nothing more";
            break;
        }
        EXPECT_EQ(used, to - from) << "an unfinished answer takes every byte it is given";
        from = to;
    }
    out.done = framer.Done();
    out.tooLong = framer.TooLong();
    out.status = framer.StatusLine();
    if (!out.tooLong) {
        EXPECT_EQ(framer.Taken(), out.taken);
    }
    return out;
}

void ExpectFramed(const FrameCase& c, const Outcome& got, const std::string& how)
{
    SCOPED_TRACE(how);
    EXPECT_TRUE(got.done);
    EXPECT_EQ(got.tooLong, c.tooLong);
    if (!c.tooLong) {
        EXPECT_EQ(got.taken, c.answerSize);
        EXPECT_EQ(got.status, c.status);
    }
}

// Every offset of a short stream; of a long one those near either end and
// some in between.
std::vector<std::size_t> Cuts(std::size_t size)
{
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < size; ++i) {
        if (size <= 4096 || i < 64 || i + 64 > size || i % 4093 == 0) {
            cuts.push_back(i);
        }
    }
    return cuts;
}

class AnswerFraming : public ::testing::TestWithParam<FrameCase> {};

TEST_P(AnswerFraming, EndsAtTheSameByteHoweverTheReadsAreCut)
{
    const FrameCase& c = GetParam();
    ExpectFramed(c, Feed(c, {}), "in one read");
    for (const std::size_t cut : Cuts(c.stream.size())) {
        ExpectFramed(c, Feed(c, {cut}), "cut at " + std::to_string(cut));
        if (::testing::Test::HasFailure()) {
            return; // one cut tells; the others would repeat it
        }
    }
    if (c.stream.size() <= 4096) {
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < c.stream.size(); ++i) {
            everyByte.push_back(i);
        }
        ExpectFramed(c, Feed(c, everyByte), "one byte per read");
    }
}

const std::string kLongStatus = "+OK " + std::string(kMaxStatusLine - 4, 's'); // exactly the bound

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerFraming,
    ::testing::Values(
        FrameCase{"SingleLineEndsAtFirstLineEnd", Framing::kSingleLine, "+OK 2 320\r\n+OK next\r\n", 11, "+OK 2 320"},
        FrameCase{"SingleLineErrorLine", Framing::kSingleLine, "-ERR no\r\n", 9, "-ERR no"},
        FrameCase{"LoneCrAndLfStayInTheStatusLine", Framing::kSingleLine, "+OK a\rb\nc\r\nnext", 11, "+OK a\rb\nc"},
        FrameCase{"ListingEndsAtTerminator", Framing::kMultiLine, "+OK\r\n1 a\r\n2 b\r\n.\r\n+OK next\r\n", 18, "+OK"},
        FrameCase{"EmptyListingSharesTheStatusLineEnd", Framing::kMultiLine, "+OK\r\n.\r\nx", 8, "+OK"},
        FrameCase{"StuffedDotsAreNoTerminator", Framing::kMultiLine, "+OK\r\n..\r\n...x\r\n.\r\n", 18, "+OK"},
        FrameCase{"DotNotAtLineStartIsNoTerminator", Framing::kMultiLine, "+OK\r\na.\r\n.\r\n", 12, "+OK"},
        FrameCase{"LoneCrBeforeDotIsNoTerminator", Framing::kMultiLine, "+OK\r\n\r.\r\n.\r\n", 12, "+OK"},
        FrameCase{"TerminatorMidStreamEndsTheAnswer", Framing::kMultiLine, "+OK\r\n1\r\n.\r\n2\r\n.\r\n", 11, "+OK"},
        // A listing follows only a positive status line.
        FrameCase{"ErrorLineEndsAMultiLineAnswer", Framing::kMultiLine, "-ERR no such message\r\n.\r\n", 22,
                  "-ERR no such message"},
        FrameCase{"EmptyStatusLineEndsAMultiLineAnswer", Framing::kMultiLine, "\r\n1\r\n.\r\n", 2, ""},
        FrameCase{"PlusAloneStartsAListing", Framing::kMultiLine, "+\r\nx\r\n.\r\n", 9, "+"},
        FrameCase{"StatusLineAtTheBound", Framing::kSingleLine, kLongStatus + "\r\nnext", kMaxStatusLine + 2,
                  kLongStatus},
        FrameCase{"StatusLineAtTheBoundStartsAListing", Framing::kMultiLine, kLongStatus + "\r\nx\r\n.\r\n",
                  kMaxStatusLine + 8, kLongStatus},
        FrameCase{"StatusLinePastTheBound", Framing::kSingleLine, kLongStatus + "s\r\n", 0, "", true},
        FrameCase{"StatusLinePastTheBoundWithoutLineEnd", Framing::kMultiLine, kLongStatus + "sss", 0, "", true},
        FrameCase{"AnswerAtTheLimit", Framing::kMultiLine, "+OK\r\n1234\r\n.\r\nnext", 14, "+OK", false, 14},
        FrameCase{"UnfinishedAnswerPastTheLimit", Framing::kMultiLine, "+OK\r\n12345678\r\n", 0, "", true, 14}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows that once showed faults, kept apart as they were written.
INSTANTIATE_TEST_SUITE_P(
    Regressions, AnswerFraming,
    ::testing::Values(
        FrameCase{"AnswerPastTheLimit", Framing::kMultiLine, "+OK\r\n12345678\r\n.\r\n", 0, "", true, 14}),
    [](const auto& info) { return std::string(info.param.name); });

// Pipelined answers that arrive in one read are split where each one ends.
TEST(PipelinedFraming, AnswersInOneReadAreSplit)
{
    const std::string read = "+OK\r\n1 a\r\n.\r\n+OK 2 320\r\n-ERR no\r\n+OK\r\n.\r\n";
    const std::vector<std::pair<Framing, std::string>> answers = {{Framing::kMultiLine, "+OK\r\n1 a\r\n.\r\n"},
                                                                  {Framing::kSingleLine, "+OK 2 320\r\n"},
                                                                  {Framing::kMultiLine, "-ERR no\r\n"},
                                                                  {Framing::kMultiLine, "+OK\r\n.\r\n"}};
    std::string_view rest = read;
    for (const auto& [framing, answer] : answers) {
        Framer framer(framing, 1 << 20);
        const std::size_t used = framer.Take(rest);
        EXPECT_TRUE(framer.Done());
        EXPECT_EQ(rest.substr(0, used), answer);
        rest.remove_prefix(used);
    }
    EXPECT_TRUE(rest.empty());
}

} // namespace
} // namespace pop3test
