// libFuzzer target: arbitrary bytes as a stored header and as field text,
// through the lookups, the row texts and each decoding layer: B and Q
// payloads, raw 8-bit text, and any charset a label in the input names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mime/charset.h"
#include "mime/codepage.h"
#include "mime/encoded_word.h"
#include "mime/header.h"
#include "mime/raw_text.h"

namespace {

struct CodePageLabel {
    std::string_view label;
    unsigned codePage;
};

constexpr std::array<CodePageLabel, 4> kCodePages{{
    {"UTF-8", 65001},
    {"ISO-2022-JP", 50220},
    {"SHIFT_JIS", 932},
    {"EUC-JP", 20932},
}};

void DecodeEveryLayer(std::string_view text)
{
    (void)mime::DecodeHeaderText(text);
    (void)mime::DecodeRawText(text);
    std::string out;
    (void)mime::DecodePayload(text, true, out);
    (void)mime::DecodePayload(text, false, out);
    (void)mime::DecodeQPayload(text, out);
    for (const CodePageLabel& entry : kCodePages) {
        // The input as the payload of a B word in each code page's charset,
        // through the same decoding the list uses.
        const std::string word = "=?" + std::string(entry.label) + "?B?" + std::string(text) + "?=";
        (void)mime::DecodeHeaderText(word);
        (void)mime::CodePageToUnicode(entry.codePage, text);
    }
}

// The input up to its first '?' as a label, the rest as bytes in that charset.
void ConvertInNamedCharset(std::string_view text)
{
    const std::size_t mark = text.find('?');
    if (mark == std::string_view::npos)
        return;
    const std::optional<mime::Charset> charset = mime::FindCharset(text.substr(0, mark));
    if (!charset)
        return;
    (void)mime::CharsetToUtf8(*charset, text.substr(mark + 1), mime::ZeroByte::EndsText);
    (void)mime::CharsetToUtf8(*charset, text.substr(mark + 1), mime::ZeroByte::IsText);
}

// The field lookups over a whole header made of the input.
void LookUpFields(std::string_view data)
{
    const base::TextLines header{std::string(data)};
    for (const std::string_view name : {"Subject:", "From:", "Date:"}) {
        (void)mime::GetHeaderRaw(header, name);
        (void)mime::GetHeaderDecoded(header, name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DecodeEveryLayer(text);
    ConvertInNamedCharset(text);
    LookUpFields(text);
    return 0;
}
