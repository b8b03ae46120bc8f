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
    // Fatal failures are recorded with code 3, notices with code 0.
    void ShowFailure(std::string_view label, std::string_view reason, bool fatal) override
    {
        events.push_back(Error(label, fatal ? 3 : 0));
        reasons.emplace_back(reason);
    }

    std::vector<std::string> events;
    std::vector<std::string> reasons; // one per failure, in order
};

} // namespace testsupport
