#include "pop3/framer.h"

#include <algorithm>
#include <cstring>

namespace pop3::detail {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kEnd = "\r\n.\r\n";

// Where `pattern` ends in the stream `tail` + `data`, as an offset into
// `data`; npos when it does not occur. `tail` is shorter than `pattern`.
std::size_t EndAcross(std::string_view tail, std::string_view data, std::string_view pattern)
{
    char joint[16];
    const std::size_t head = std::min(data.size(), pattern.size() - 1);
    std::memcpy(joint, tail.data(), tail.size());
    std::memcpy(joint + tail.size(), data.data(), head);
    const std::size_t at = std::string_view(joint, tail.size() + head).find(pattern);
    if (at != std::string_view::npos)
        return at + pattern.size() - tail.size();
    const std::size_t inData = data.find(pattern);
    return inData == std::string_view::npos ? inData : inData + pattern.size();
}

} // namespace

std::size_t Framer::Take(std::string_view data)
{
    if (done_)
        return 0;
    std::size_t used = 0;
    if (!statusDone_)
        used = TakeStatus(data);
    if (!done_ && statusDone_)
        used += TakeBody(data.substr(used));
    // Past the bound only one byte is taken, to tell: whoever stores the
    // answer never holds more than the bound and a byte.
    if (taken_ + used > limit_) {
        used = static_cast<std::size_t>(limit_ + 1 - std::min(taken_, limit_));
        done_ = tooLong_ = true;
    }
    taken_ += used;
    return used;
}

std::size_t Framer::TakeStatus(std::string_view data)
{
    const std::size_t end = EndAcross(std::string_view(tail_, tailLength_), data, kLineEnd);
    const std::size_t used = end == std::string_view::npos ? data.size() : end;
    const std::size_t room = kMaxStatusLine + kLineEnd.size() - std::min(status_.size(), kMaxStatusLine + 2);
    status_.append(data.substr(0, std::min(used, room)));
    statusTaken_ += used;
    Remember(data.substr(0, used));
    if (statusTaken_ > kMaxStatusLine + kLineEnd.size()) {
        done_ = tooLong_ = true;
        return used;
    }
    if (end == std::string_view::npos)
        return used;
    status_.resize(status_.size() - kLineEnd.size());
    statusDone_ = true;
    // An error status line ends even a multi-line answer: no listing follows it.
    done_ = framing_ == Framing::kSingleLine || status_.empty() || status_.front() != '+';
    return used;
}

std::size_t Framer::TakeBody(std::string_view data)
{
    const std::size_t end = EndAcross(std::string_view(tail_, tailLength_), data, kEnd);
    const std::size_t used = end == std::string_view::npos ? data.size() : end;
    Remember(data.substr(0, used));
    done_ = end != std::string_view::npos;
    return used;
}

// Keeps the last bytes taken, for a line end or terminator split across reads.
void Framer::Remember(std::string_view taken)
{
    constexpr std::size_t kKeep = sizeof tail_;
    if (taken.size() >= kKeep) {
        std::memcpy(tail_, taken.data() + taken.size() - kKeep, kKeep);
        tailLength_ = kKeep;
        return;
    }
    const std::size_t keepOld = std::min(tailLength_, kKeep - taken.size());
    std::memmove(tail_, tail_ + tailLength_ - keepOld, keepOld);
    std::memcpy(tail_ + keepOld, taken.data(), taken.size());
    tailLength_ = keepOld + taken.size();
}

} // namespace pop3::detail
