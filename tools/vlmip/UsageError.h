#pragma once

#include <stdexcept>
#include <string>

namespace vlmip {

// A command line that cannot be carried out as written: an unknown command or option, a
// missing or malformed value. The message is one line naming the problem; the tool prints it
// and exits with status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace vlmip
