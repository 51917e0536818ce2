/*
 * Keeps a token count that grows with elapsed time up to burst and falls by one for each request
 * granted.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace vlmip {

RateLimiter::RateLimiter(double rate, double size, TimeSource source)
    : now(std::move(source)), perSecond(rate), burst(size), tokens(size), last(now())
{
}

bool RateLimiter::take()
{
    return take(now());
}

bool RateLimiter::take(Clock::time_point at)
{
    if (at > last) {
        // At 50 per second, 0.1 s adds 5 tokens; a full bucket gains nothing.
        tokens = std::min(burst, tokens + std::chrono::duration<double>(at - last).count() * perSecond);
        last = at;
    }
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

} // namespace vlmip
