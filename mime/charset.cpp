#include "mime/charset.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "base/bytes.h"
#include "base/utf.h"

namespace mime {

namespace {

struct LabelPair {
    std::string_view label;
    std::string_view readAs;
};

// Labels mailers send that ICU's alias table does not know. ICU's
// ISO-2022-JP already reads the Microsoft extras (NEC row 13, halfwidth
// katakana after ESC ( I).
constexpr std::array<LabelPair, 4> kMissingLabels{{
    {"ISO-2022-JP-MS", "ISO-2022-JP"},
    {"CP50220", "ISO-2022-JP"},
    {"CP50221", "ISO-2022-JP"},
    {"CP50222", "ISO-2022-JP"},
}};

// Names under which mailers send a wider table than the name says. The
// wider table reads the narrow one's bytes the same way, so it is used for
// every alias of the narrow converter.
constexpr std::array<LabelPair, 3> kWiderTables{{
    {"GB2312", "GB18030"},          // GBK text labelled gb2312
    {"EUC-KR", "windows-949"},      // Unified Hangul Code labelled EUC-KR
    {"ISO-8859-1", "windows-1252"}, // 80 to 9F are Windows punctuation, not C1 controls
}};

// ICU's name of the converter that `label` names, or null; like ucnv_open,
// it also tries the label without an "x-" prefix. `label` holds no zero byte.
const char* IcuName(std::string_view label)
{
    char name[kMaxLabelLength + 1];
    name[label.copy(name, kMaxLabelLength)] = '\0';
    UErrorCode err = U_ZERO_ERROR;
    const char* found = ucnv_getAlias(name, 0, &err);
    if (U_SUCCESS(err) && found != nullptr)
        return found;
    if (label.size() > 2 && base::StartsWithIgnoreAsciiCase(label, "x-"))
        return IcuName(label.substr(2));
    return nullptr;
}

std::string_view WithoutMissingLabel(std::string_view label)
{
    for (const LabelPair& pair : kMissingLabels)
        if (base::EqualsIgnoreAsciiCase(label, pair.label))
            return pair.readAs;
    return label;
}

struct Widening {
    const char* from;
    const char* to;
};

// kWiderTables as ICU names, looked up once.
const std::array<Widening, kWiderTables.size()>& Widenings()
{
    static const auto table = [] {
        std::array<Widening, kWiderTables.size()> out{};
        for (std::size_t i = 0; i < kWiderTables.size(); ++i)
            out[i] = {IcuName(kWiderTables[i].label), IcuName(kWiderTables[i].readAs)};
        return out;
    }();
    return table;
}

// ICU gives each converter's name as one stored string, so names that come
// from its alias table compare by address.
const char* Widened(const char* name)
{
    for (const Widening& w : Widenings())
        if (w.from == name && w.to != nullptr)
            return w.to;
    return name;
}

const char* Utf8Name()
{
    static const char* const name = IcuName("UTF-8");
    return name;
}

// What FindCharset gives for `label`, looked up in ICU's tables.
std::optional<Charset> LookUpLabel(std::string_view label)
{
    const char* name = IcuName(WithoutMissingLabel(label));
    if (name == nullptr)
        return std::nullopt;
    name = Widened(name);
    if (name == Utf8Name())
        return kUtf8;
    return Charset{name};
}

// The last labels looked up on one thread and what they gave: redrawing the
// list looks up the same few labels again and again. Entries are replaced in
// turn, so a header full of different labels only costs the lookups.
class LabelMemo {
public:
    // What `label` gave, or null when it is not remembered. The last label
    // found is tried first: a field's words mostly repeat one label.
    const std::optional<Charset>* Find(std::string_view label)
    {
        if (Matches(entries_[lastFound_], label))
            return &entries_[lastFound_].charset;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (Matches(entries_[i], label)) {
                lastFound_ = i;
                return &entries_[i].charset;
            }
        }
        return nullptr;
    }

    void Remember(std::string_view label, std::optional<Charset> charset)
    {
        lastFound_ = next_;
        Entry& entry = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        entry.length = label.copy(entry.label.data(), entry.label.size());
        entry.charset = charset;
        entry.used = true;
    }

private:
    struct Entry {
        std::array<char, kMaxLabelLength> label{};
        std::size_t length = 0;
        std::optional<Charset> charset;
        bool used = false;
    };

    static bool Matches(const Entry& entry, std::string_view label)
    {
        return entry.used && std::string_view(entry.label.data(), entry.length) == label;
    }

    std::array<Entry, 16> entries_{};
    std::size_t next_ = 0;
    std::size_t lastFound_ = 0;
};

thread_local LabelMemo tLabels;

// ICU writes U+001A for some single invalid bytes; the list shows U+FFFD for
// every invalid or unmapped sequence instead.
void WriteReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason > UCNV_IRREGULAR)
        return;
    static constexpr UChar kReplacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

UConverter* OpenConverter(const char* icuName)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(icuName, &err);
    if (U_FAILURE(err))
        return nullptr;
    ucnv_setToUCallBack(cnv, WriteReplacement, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) {
        ucnv_close(cnv);
        return nullptr;
    }
    return cnv;
}

// The converters of one thread (in practice the GUI thread), kept open so
// that a list redraw does not open them again. Bounded: a header naming
// many charsets closes the least recently used one rather than piling up.
class ConverterCache {
public:
    ConverterCache() = default;
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;
    ~ConverterCache()
    {
        for (Entry& entry : entries_)
            Close(entry);
    }

    // The converter named `icuName`, or null when it does not open (the
    // failure is remembered like a converter).
    UConverter* Get(const char* icuName)
    {
        Entry* entry = Find(icuName);
        if (entry == nullptr) {
            entry = &LeastRecentlyUsed();
            Close(*entry);
            *entry = {icuName, OpenConverter(icuName), 0};
        }
        entry->lastUse = ++clock_;
        return entry->cnv;
    }

    std::size_t OpenCount() const
    {
        std::size_t count = 0;
        for (const Entry& entry : entries_)
            count += entry.cnv != nullptr ? 1 : 0;
        return count;
    }

private:
    struct Entry {
        const char* name = nullptr;
        UConverter* cnv = nullptr;
        std::uint64_t lastUse = 0; // 0: never used
    };

    Entry* Find(const char* icuName)
    {
        for (Entry& entry : entries_)
            if (entry.name == icuName)
                return &entry;
        for (Entry& entry : entries_) // a name from elsewhere than ICU's table
            if (entry.name != nullptr && std::strcmp(entry.name, icuName) == 0)
                return &entry;
        return nullptr;
    }

    Entry& LeastRecentlyUsed()
    {
        Entry* oldest = &entries_[0];
        for (Entry& entry : entries_)
            if (entry.lastUse < oldest->lastUse)
                oldest = &entry;
        return *oldest;
    }

    static void Close(Entry& entry)
    {
        if (entry.cnv != nullptr)
            ucnv_close(entry.cnv);
        entry = {};
    }

    std::array<Entry, kConverterCacheSize> entries_{};
    std::uint64_t clock_ = 0;
};

thread_local ConverterCache tConverters;

// ucnv_toUChars resets the converter first, so no shift state of an earlier
// text (ISO-2022-JP left in kanji mode) carries over.
std::u16string ToUChars(UConverter* cnv, std::string_view bytes)
{
    const auto length = static_cast<int32_t>(bytes.size());
    // One unit per byte is enough for most charsets; grow once if not.
    std::u16string out(bytes.size() + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), bytes.data(), length, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n) + 1, u'\0');
        err = U_ZERO_ERROR;
        n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), bytes.data(), length, &err);
    }
    if (U_FAILURE(err))
        return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Length of the ISO-2022 escape sequence at bytes[i]: ESC ( F, ESC $ F or
// ESC $ ( F; 0 when none starts there.
std::size_t EscapeLength(std::string_view bytes, std::size_t i)
{
    if (bytes[i] != '\x1b' || i + 2 >= bytes.size())
        return 0;
    if (bytes[i + 1] == '(')
        return 3;
    if (bytes[i + 1] != '$')
        return 0;
    return bytes[i + 2] == '(' ? (i + 3 < bytes.size() ? 4 : 0) : 3;
}

// ICU refuses an escape sequence that directly follows another one, yet the
// bytes of two neighbouring ISO-2022-JP words, decoded together, meet as
// "ESC ( B" + "ESC $ B". The first of such a pair selects a set that no byte
// uses, so dropping it leaves the text as the sender meant it.
std::string DropUnusedEscapes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = EscapeLength(bytes, i);
        if (length == 0) {
            out.push_back(bytes[i++]);
            continue;
        }
        if (i + length >= bytes.size() || bytes[i + length] != '\x1b')
            out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

bool IsIso2022Jp(const char* icuName)
{
    return std::strncmp(icuName, "ISO_2022,locale=ja", 18) == 0;
}

// `bytes` up to the first zero byte when `zero` says so and the charset's
// characters can be one byte long.
std::string_view ApplyZeroRule(std::string_view bytes, ZeroByte zero, int minCharSize)
{
    if (zero == ZeroByte::EndsText && minCharSize == 1)
        return bytes.substr(0, bytes.find('\0'));
    return bytes;
}

} // namespace

bool Charset::operator==(const Charset& other) const
{
    if (converter == other.converter)
        return true;
    return converter != nullptr && other.converter != nullptr && std::strcmp(converter, other.converter) == 0;
}

std::optional<Charset> FindCharset(std::string_view label)
{
    using namespace std::string_view_literals;
    if (label.size() > kMaxLabelLength)
        return std::nullopt;
    if (const std::optional<Charset>* known = tLabels.Find(label))
        return *known;
    if (label.empty() || label.find_first_of(",\0"sv) != std::string_view::npos)
        return std::nullopt;
    const std::optional<Charset> charset = LookUpLabel(label);
    tLabels.Remember(label, charset);
    return charset;
}

bool CanConvert(Charset charset)
{
    return charset.converter == nullptr || tConverters.Get(charset.converter) != nullptr;
}

std::u16string CharsetToUtf16(Charset charset, std::string_view bytes, ZeroByte zero)
{
    if (bytes.size() >= INT32_MAX / 2)
        return {};
    if (charset.converter == nullptr)
        return base::Utf8ToUtf16(ApplyZeroRule(bytes, zero, 1));
    UConverter* cnv = tConverters.Get(charset.converter);
    if (cnv == nullptr)
        return {};
    bytes = ApplyZeroRule(bytes, zero, ucnv_getMinCharSize(cnv));
    if (bytes.empty())
        return {};
    if (IsIso2022Jp(charset.converter))
        return ToUChars(cnv, DropUnusedEscapes(bytes));
    return ToUChars(cnv, bytes);
}

std::string CharsetToUtf8(Charset charset, std::string_view bytes, ZeroByte zero)
{
    if (charset.converter == nullptr)
        return std::string(bytes);
    return base::Utf16ToUtf8(CharsetToUtf16(charset, bytes, zero));
}

std::size_t OpenConverterCount() { return tConverters.OpenCount(); }

} // namespace mime
