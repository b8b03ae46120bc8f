#pragma once
// The result of one mail run and its stop flag. Each run has its own; the
// window maps the list update's to the progress dialog's result.

namespace mail {

// 0 none (the run goes on), 1 OK, 2 cancelled, 3 aborted on an error. A
// result other than 0 is the order to stop a running list update.
enum ResultCode : int { kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3 };

class RunControl {
public:
    virtual ~RunControl() = default;
    virtual int Result() const = 0;
    virtual void SetResult(int result) = 0;
    bool StopRequested() const { return Result() != kResultNone; }
};

// A run's result kept by the run itself, for runs that no dialog shows.
class OwnRunControl final : public RunControl {
public:
    int Result() const override { return result_; }
    void SetResult(int result) override { result_ = result; }

private:
    int result_ = kResultNone;
};

} // namespace mail
