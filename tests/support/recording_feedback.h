#pragma once
// A Feedback that remembers every status and error report in order, as
// readable strings ("status: …", "error 3: …"), for comparing with a list.

#include <string>
#include <string_view>
#include <vector>

#include "pop3/feedback.h"

namespace testsupport {

inline std::string Status(std::string_view text) { return "status: " + std::string(text); }
inline std::string Error(std::string_view text, int code)
{
    return "error " + std::to_string(code) + ": " + std::string(text);
}

class RecordingFeedback : public pop3::Feedback {
public:
    void ShowStatus(std::string_view text) override { events.push_back(Status(text)); }
    void ShowError(std::string_view text, int resultCode) override { events.push_back(Error(text, resultCode)); }

    std::vector<std::string> events;
};

} // namespace testsupport
