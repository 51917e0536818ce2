#pragma once

#include <chrono>

namespace vlmip {

// A bucket of burst tokens refilled at perSecond: take() spends one, false when none is left.
// One connection's; not thread-safe.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(double perSecond, double burst);
    bool take(Clock::time_point now = Clock::now());

private:
    double perSecond;
    double burst;
    double tokens;
    Clock::time_point last;
};

} // namespace vlmip
