#pragma once
// The lower layers hand the window UTF-8 byte strings; this makes them Qt text.

#include <QString>
#include <string_view>

namespace ui {

inline QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ui
