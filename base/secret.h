#pragma once
// A byte string for passwords and the lines that carry them: wiped before its
// memory is released, never copied implicitly.

#include <string>
#include <string_view>

#include <openssl/crypto.h>

namespace base {

// Overwrites `size` bytes at `data` in a way the compiler cannot drop. The one
// wiping primitive of the program.
inline void WipeBytes(void* data, std::size_t size)
{
    if (size != 0)
        OPENSSL_cleanse(data, size);
}

// Wipes all of `text`'s storage, then empties it.
inline void WipeString(std::string& text)
{
    WipeBytes(text.data(), text.capacity());
    text.clear();
}

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.value_.clear(); }
    ~Secret() { Wipe(); }

    const std::string& str() const { return value_; }
    bool empty() const { return value_.empty(); }

    // Appends without letting the old buffer escape unwiped: the capacity is
    // reserved up front by the caller through Reserve().
    void Reserve(std::size_t n) { Grow(n); }
    void Append(std::string_view more)
    {
        Grow(value_.size() + more.size());
        value_.append(more);
    }

    // `n` writable bytes in wiped-on-release memory, for a converter to fill
    // in place; Truncate() then sets the length it wrote.
    char* Prepare(std::size_t n)
    {
        Grow(n);
        value_.resize(n);
        return value_.data();
    }
    void Truncate(std::size_t n)
    {
        if (n < value_.size())
            value_.resize(n);
    }

    void Wipe() { WipeString(value_); }

private:
    void Grow(std::size_t n)
    {
        if (n <= value_.capacity())
            return;
        std::string bigger;
        bigger.reserve(n);
        bigger.append(value_);
        Wipe();
        value_.swap(bigger);
    }

    std::string value_;
};

} // namespace base
