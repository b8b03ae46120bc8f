#include "mail/listed_message.h"

namespace mail {

namespace {

// What a std::string holds on the heap beyond itself (none while short).
std::uint64_t StringHeap(const std::string& s)
{
    const std::string empty;
    return s.capacity() > empty.capacity() ? s.capacity() + 1 : 0;
}

// A make_shared block's count and weak count, beside the object.
constexpr std::uint64_t kSharedBlock = 2 * sizeof(long);

} // namespace

RowCells::RowCells(std::string_view subject, std::string_view from, std::string_view date)
    : fromAt_(static_cast<std::uint32_t>(subject.size()))
    , dateAt_(static_cast<std::uint32_t>(subject.size() + from.size()))
{
    text_.reserve(subject.size() + from.size() + date.size());
    text_.append(subject).append(from).append(date);
}

std::size_t RowCells::HeapBytes() const { return StringHeap(text_); }

std::uint64_t ListedMessage::HeldBytes() const
{
    std::uint64_t bytes = kSharedBlock + sizeof(ListedMessage) + StringHeap(uidlLine) + header.IndexBytes();
    if (const auto& buffer = header.Shared())
        bytes += kSharedBlock + sizeof(std::string) + StringHeap(*buffer);
    if (cells)
        bytes += cells->HeapBytes();
    if (stored)
        bytes += StringHeap(stored->path) + StringHeap(stored->sha256) + StringHeap(stored->uidDigest);
    return bytes;
}

} // namespace mail
