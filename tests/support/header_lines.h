#pragma once
// A header as the program holds one after TOP: "+OK", the given lines, ".",
// split as a real answer is.

#include <string>
#include <string_view>
#include <vector>

#include "base/text_lines.h"

namespace testsupport {

// `lines` between "+OK" and "."; with `blankLine`, an empty line ends the
// fields, as in a whole header.
inline base::TextLines HeaderAnswer(const std::vector<std::string_view>& lines, bool blankLine = false)
{
    std::string text = "+OK\r\n";
    for (const std::string_view line : lines)
        text.append(line).append("\r\n");
    if (blankLine)
        text += "\r\n";
    return base::TextLines(text + ".\r\n");
}

} // namespace testsupport
