/*
 * Turns the query text of a request into name and value pairs. parse cuts the raw text at each &
 * and at the first = of a part, and only then decodes the pieces, so an escaped %26 or %3D stays
 * inside its name or value. A broken rule ends the parse with an ApiError, so no partial result
 * comes out.
 */
#include "QueryParameters.h"
#include "ApiError.h"
#include "ServeLimits.h"

namespace vlmip {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: in %41 the % is at 0 and 2 < 3 holds, giving 4
            // * 16 + 1 = 65, the letter A. A text that ends in %4 gives -1 and is refused.
            const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                throw ApiError(400, "the query holds a malformed escape (a % not followed by two hexadecimal digits)");
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so %0A is refused like a raw line feed. The cast keeps bytes from
        // 0x80 up, negative where char is signed, from counting as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw ApiError(400, "the query holds a control character");
        }
        decoded += c;
    }
    return decoded;
}

} // namespace

QueryParameters QueryParameters::parse(std::string_view query)
{
    QueryParameters parameters;
    if (query.size() > ServeLimits::kLargestTarget) {
        throw ApiError(414, "the query is longer than " + std::to_string(ServeLimits::kLargestTarget) + " characters");
    }
    std::size_t start = 0;
    // With <=, an empty query or one ending in & gets a last round with an empty part, which is
    // skipped; start is then past the size and the loop ends.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
            throw ApiError(400, "the query parameter " + decode(part) + " has no value (expected NAME=VALUE)");
        }
        std::string name = decode(part.substr(0, equals));
        std::string value = decode(part.substr(equals + 1));
        if (name.empty()) throw ApiError(400, "the query holds a value without a name");
        if (parameters.find(name) != nullptr) throw ApiError(400, "the query parameter " + name + " is given twice");
        if (parameters.entries.size() == ServeLimits::kLargestQueryParameters) {
            throw ApiError(400, "the query has more than " + std::to_string(ServeLimits::kLargestQueryParameters) +
                                    " parameters");
        }
        parameters.entries.emplace_back(std::move(name), std::move(value));
    }
    return parameters;
}

const std::string* QueryParameters::find(const std::string& name) const
{
    for (const auto& entry : entries) {
        if (entry.first == name) return &entry.second;
    }
    return nullptr;
}

} // namespace vlmip
