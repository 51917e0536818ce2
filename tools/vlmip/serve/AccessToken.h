#pragma once

#include <string>
#include <string_view>

namespace vlmip {

// The secret every request to the server must carry: 32 bytes from the operating system's
// random source (getrandom), as 64 hexadecimal digits. Compared in constant time, so that the
// time of a refusal does not tell how much of a guess was right.
class AccessToken {
public:
    // Throws RuntimeException when the system gives no random bytes.
    static AccessToken generate();
    explicit AccessToken(std::string text);

    const std::string& getText() const { return text; }
    bool matches(std::string_view candidate) const;

private:
    std::string text;
};

} // namespace vlmip
