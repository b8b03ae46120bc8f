// libFuzzer target: arbitrary bytes as a stored header and as field text,
// through the lookups, the row texts and each decoding layer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mime/codepage.h"
#include "mime/encoded_word.h"
#include "mime/header.h"

namespace {

void DecodeEveryLayer(std::string_view text)
{
    (void)mime::DecodeHeaderText(text);
    std::string out;
    for (const mime::Charset& charset : mime::kCharsets) {
        (void)mime::DecodeEncodedWord(text, charset.label, charset.codePage, out);
        (void)mime::ConvertFromCodePage(charset.codePage, text);
    }
}

void ShowRows(std::string_view data)
{
    mime::TViewItems items;
    items.push_back(std::make_unique<mime::TViewItem>("1 uid"));
    items.back()->Header.SetText(std::string(data));
    items.push_back(std::make_unique<mime::TViewItem>(data.substr(0, 64)));
    for (long long row = -1; row <= 2; ++row)
        (void)mime::ListView1Data(items, row);
    (void)mime::GetHeaderRaw(*items.front(), "Subject:");
    (void)mime::GetHeaderDecoded(*items.front(), "Date:");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DecodeEveryLayer(text);
    ShowRows(text);
    return 0;
}
