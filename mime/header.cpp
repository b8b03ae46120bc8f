#include "mime/header.h"

#include <optional>
#include <vector>

#include "base/bytes.h"
#include "mime/encoded_word.h"

namespace mime {

namespace {

// RFC 5322 folding: a non-empty line beginning with SPACE, TAB or another
// byte up to 32 continues the field above it.
bool IsContinuation(std::string_view line)
{
    return !line.empty() && base::IsControlOrSpace(line[0]);
}

// The first field `name` of `lines`: the rest of its line after the name,
// then each continuation line, untrimmed; nullopt when no line has the name.
std::optional<std::vector<std::string_view>> FindField(const base::TextLines& lines, std::string_view name)
{
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        if (!base::StartsWithIgnoreAsciiCase(lines[i], name))
            continue;
        std::vector<std::string_view> pieces{lines[i].substr(name.size())};
        while (++i < lines.Count() && IsContinuation(lines[i]))
            pieces.push_back(lines[i]);
        return pieces;
    }
    return std::nullopt;
}

} // namespace

std::string GetHeaderRaw(const base::TextLines& header, std::string_view name)
{
    const auto pieces = FindField(header, name);
    if (!pieces)
        return "?(" + std::string(name) + ")";
    std::string out;
    ForEachUnfoldedPiece(
        *pieces, [&out](std::string_view piece) { out += piece; }, [&out] { out += ' '; });
    return out;
}

std::string GetHeaderDecoded(const base::TextLines& header, std::string_view name)
{
    const auto pieces = FindField(header, name);
    if (!pieces)
        return {};
    return DecodeHeaderPieces(*pieces);
}

} // namespace mime
