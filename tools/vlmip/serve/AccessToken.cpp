/*
 * Makes the server's token as hexadecimal text and compares candidates with it; a token built from
 * an empty text matches nothing, not even an empty candidate.
 */
#include "AccessToken.h"

#include <vlCore/Throwable.h>
#include <vlVolumeIO/IOErrors.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/random.h>

namespace vlmip {

AccessToken AccessToken::generate()
{
    std::uint8_t bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
        // goes on from what is already filled.
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw com::velorn::RuntimeException(std::string("no random bytes for the access token: ") +
                                                    std::strerror(errno),
                                                com::velorn::volumeio::kIOException);
        }
        filled += static_cast<std::size_t>(got);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        // High half first: the byte 0xA7 gives "a", then "7".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return AccessToken(std::move(text));
}

AccessToken::AccessToken(std::string t) : text(std::move(t)) {}

bool AccessToken::matches(std::string_view candidate) const
{
    // Every byte of the token is compared whatever the candidate holds; only the length, which
    // is no secret, decides early.
    if (candidate.size() != text.size() || text.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A differing bit stays set to the end: 'a' against 'c' leaves 0x02, whatever follows.
        difference |= static_cast<unsigned char>(text[i] ^ candidate[i]);
    }
    return difference == 0;
}

} // namespace vlmip
