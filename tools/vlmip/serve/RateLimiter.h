#pragma once

#include <chrono>
#include <functional>

namespace vlmip {

// A bucket of burst tokens refilled at perSecond: take() spends one, false when none is left.
// One connection's; not thread-safe.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // Where a limiter reads the time: the steady clock, or one a test moves by hand so that what
    // it asserts holds however fast the requests go. Called from the connection's strand.
    using TimeSource = std::function<Clock::time_point()>;

    RateLimiter(double perSecond, double burst, TimeSource now = &Clock::now);
    // Spends a token at the source's time.
    bool take();
    bool take(Clock::time_point now);

private:
    TimeSource now;
    double perSecond;
    double burst;
    double tokens;
    Clock::time_point last;
};

} // namespace vlmip
