#pragma once
// A Feedback that remembers every step and failure report in order, as
// readable strings ("step: start", "step: cipher TLS_AES_...", "error 3:
// <label>"), for comparing with a list; the failures' facts are kept too.
// The transport's steps have no words of their own: the user's words are
// checked in the mail layer's tests.

#include <string>
#include <string_view>
#include <vector>

#include "pop3/feedback.h"

namespace testsupport {

inline std::string StepShown(pop3::Step step, std::string_view detail = {})
{
    static constexpr const char* kNames[] = {"tls-init", "start",      "look-up", "connect",
                                             "tls-connect", "cipher", "disconnect", "end"};
    std::string text = std::string("step: ") + kNames[static_cast<int>(step)];
    return detail.empty() ? text : text + " " + std::string(detail);
}
inline std::string Error(std::string_view text, int code)
{
    return "error " + std::to_string(code) + ": " + std::string(text);
}

class RecordingFeedback : public pop3::Feedback {
public:
    void ShowStep(pop3::Step step, std::string_view detail) override { events.push_back(StepShown(step, detail)); }
    // Fatal failures are recorded with code 3, notices with code 0.
    void ShowFailure(const pop3::Result& failed, bool fatal) override
    {
        events.push_back(Error(failed.label, fatal ? 3 : 0));
        failures.push_back(failed);
    }

    std::vector<std::string> events;
    std::vector<pop3::Result> failures; // one per failure, in order
};

} // namespace testsupport
