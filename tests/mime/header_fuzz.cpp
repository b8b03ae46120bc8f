// libFuzzer target: arbitrary bytes as a stored header and as field text,
// through the lookups, the row texts and each decoding layer.

#include <cstddef>
#include <cstdint>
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
    LookUpFields(text);
    return 0;
}
