/*
 * Turns one parsed WebSocket message into the complete bytes of its reply. The parameters first
 * become a ViewRequest checked against the catalog, then FrameMaker picks or renders. A refusal on
 * the way is caught and becomes an error reply with the same seq, so the client can match each
 * answer to its question.
 */
#include "ViewChannel.h"
#include "ApiError.h"
#include "FrameMaker.h"
#include "JpegEncoder.h"
#include "ViewRequest.h"

#include "../JsonText.h"
#include "../UsageError.h"

#include <vlCore/Throwable.h>

namespace vlmip {

ViewChannel::ViewChannel(StudyCatalog& c, bool project) : catalog(c), projectTurn(project) {}

ViewChannel::Reply ViewChannel::answer(const ViewMessage& message)
{
    const std::string seq = std::to_string(message.seq);
    // These belong to the message and not to the view, and ViewRequest would refuse them as
    // unknown parameters.
    static const std::vector<std::string> ignored = {"seq", "quality", "token"};
    std::string refused;
    try {
        if (message.kind == ViewMessage::Kind::pick) {
            const ViewRequest request = ViewRequest::parse(message.parameters, catalog, ViewRequest::Purpose::pick, ignored);
            return {false, "{\"type\": \"pick\", \"seq\": " + seq + ", \"pick\": " + FrameMaker::pick(request) + "}"};
        }
        const ViewRequest request = ViewRequest::parse(message.parameters, catalog, ViewRequest::Purpose::frame, ignored);
        const ShownFrame frame = FrameMaker::render(request, projectTurn);
        const std::vector<std::uint8_t> image =
            message.still ? FrameMaker::png(frame) : JpegEncoder::encodeGrey(frame.levels.data(), frame.width, frame.height);
        const std::string header = "{\"type\": \"frame\", \"seq\": " + seq + ", \"format\": \"" +
                                   (message.still ? "png" : "jpeg") + "\", " + FrameMaker::describe(frame) + "}";
        Reply reply{true, std::string()};
        // Only the header's length is sent; the image is whatever follows it up to the end of the
        // message.
        const auto length = static_cast<std::uint32_t>(header.size());
        reply.bytes.reserve(4 + header.size() + image.size());
        // Most significant byte first: a header of 300 bytes gives 0, 0, 1, 44.
        for (int shift = 24; shift >= 0; shift -= 8) reply.bytes += static_cast<char>((length >> shift) & 0xff);
        reply.bytes += header;
        reply.bytes.append(image.begin(), image.end());
        return reply;
    } catch (const ApiError& e) {
        refused = e.what();
    } catch (const UsageError& e) {
        refused = e.what();
    } catch (const com::velorn::Throwable& e) {
        refused = oneLine(e.getMessage());
    }
    return {false, "{\"type\": \"error\", \"seq\": " + seq + ", \"error\": " + jsonString(refused) + "}"};
}

} // namespace vlmip
