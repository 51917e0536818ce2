/*
 * Splits a message at its first space into a kind and a query, and checks the fields that belong
 * to the message itself. The view's parameters are kept unchecked for ViewRequest, and seq and
 * quality stay among them.
 */
#include "ViewMessage.h"
#include "ApiError.h"
#include "ServeLimits.h"

namespace vlmip {

ViewMessage ViewMessage::parse(std::string_view text)
{
    if (text.size() > ServeLimits::kLargestMessage) throw ApiError(400, "the message is too long");
    // Without a space the whole text is the kind and the query is empty, so a bare "frame" is
    // refused for its missing seq.
    const std::size_t space = text.find(' ');
    const std::string_view kind = text.substr(0, space);
    ViewMessage message;
    if (kind == "frame") {
        message.kind = Kind::frame;
    } else if (kind == "pick") {
        message.kind = Kind::pick;
    } else {
        throw ApiError(400, "a message must begin with frame or pick");
    }
    message.parameters = QueryParameters::parse(space == std::string_view::npos ? std::string_view() : text.substr(space + 1));
    const std::string* seq = message.parameters.find("seq");
    // At most 15 digits always fit in 64 bits, so std::stoll below cannot overflow.
    if (seq == nullptr || seq->empty() || seq->size() > 15) throw ApiError(400, "a message needs seq, a whole number");
    for (const char c : *seq) {
        if (c < '0' || c > '9') throw ApiError(400, "seq must be a whole number");
    }
    message.seq = std::stoll(*seq);
    if (const std::string* quality = message.parameters.find("quality")) {
        if (*quality == "drag") {
            message.still = false;
        } else if (*quality != "still") {
            throw ApiError(400, "quality must be drag or still");
        }
    }
    return message;
}

} // namespace vlmip
