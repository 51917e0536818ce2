#pragma once

#include <stdexcept>
#include <string>

namespace vlmip {

// A request the server refuses: the HTTP status and one line saying what was wrong, which the
// client gets as {"error": "..."}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int getStatus() const { return status; }

private:
    int status;
};

} // namespace vlmip
