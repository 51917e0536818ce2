#include "RateLimiter.h"

#include <algorithm>

namespace vlmip {

RateLimiter::RateLimiter(double rate, double size) : perSecond(rate), burst(size), tokens(size), last(Clock::now()) {}

bool RateLimiter::take(Clock::time_point now)
{
    if (now > last) {
        tokens = std::min(burst, tokens + std::chrono::duration<double>(now - last).count() * perSecond);
        last = now;
    }
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

} // namespace vlmip
