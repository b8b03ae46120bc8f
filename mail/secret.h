#pragma once
// A byte string for passwords and the lines that carry them: wiped before its
// memory is released, never copied implicitly.

#include <string>
#include <string_view>

#include <openssl/crypto.h>

namespace mail {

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

    void Wipe()
    {
        if (value_.capacity() != 0)
            OPENSSL_cleanse(value_.data(), value_.capacity());
        value_.clear();
    }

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

} // namespace mail
