#pragma once
// Clean-up that runs when a scope ends: always, only when an exception is
// leaving the scope, or only when it is left normally. A guard never lets an
// exception out of its destructor: a std::exception's what() goes to
// standard error followed by a line break, anything else as
// "An error occured in scope guard".
#include <exception>
#include <utility>

namespace scope_guard_detail {
void reportEscapedException() noexcept;  // call from inside a catch block
}

enum class ScopeExitRun { Always, OnFailure, OnSuccess };

template <typename F>
class ScopeGuard {
public:
    ScopeGuard(ScopeExitRun when, F body)
        : body_(std::move(body)), when_(when), exceptionsAtStart_(std::uncaught_exceptions())
    {
    }
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;

    ~ScopeGuard()
    {
        if (!shouldRun())
            return;
        try {
            body_();
        } catch (...) {
            scope_guard_detail::reportEscapedException();
        }
    }

    // The clean-up is no longer needed (the resource was handed over).
    void dismiss() { dismissed_ = true; }

private:
    bool shouldRun() const
    {
        if (dismissed_)
            return false;
        const bool unwinding = std::uncaught_exceptions() > exceptionsAtStart_;
        switch (when_) {
        case ScopeExitRun::OnFailure: return unwinding;
        case ScopeExitRun::OnSuccess: return !unwinding;
        case ScopeExitRun::Always: break;
        }
        return true;
    }

    F body_;
    ScopeExitRun when_;
    int exceptionsAtStart_;
    bool dismissed_ = false;
};

template <typename F>
ScopeGuard<F> onScopeExit(F body) { return ScopeGuard<F>(ScopeExitRun::Always, std::move(body)); }

template <typename F>
ScopeGuard<F> onScopeFailure(F body) { return ScopeGuard<F>(ScopeExitRun::OnFailure, std::move(body)); }

template <typename F>
ScopeGuard<F> onScopeSuccess(F body) { return ScopeGuard<F>(ScopeExitRun::OnSuccess, std::move(body)); }
