// The request and message handlers of "vlmip serve" on arbitrary bytes. The first byte chooses:
// an HTTP request (the bytes after it parsed by Beast within the server's header and body
// limits, then answered by ApiHandler, with the token added or not), or a message of the page's
// WebSocket (ViewMessage, then ViewChannel's answer). The study is the phantom at 24 x 24 x 16.
//
// Beyond crashes and sanitizer reports: every answer has a status of its own (a refusal is a
// 4xx with a one-line {"error": ...}, never a 5xx), a request without the token is always 403,
// and a view's answer is a frame with its header or a JSON reply of a known type.
//
// Cines are left out (each encodes a whole turn, seconds a run) and frames are held to 256
// pixels a side, which bounds the time of one input.

#include <serve/AccessToken.h>
#include <serve/ApiError.h>
#include <serve/ApiHandler.h>
#include <serve/QueryParameters.h>
#include <serve/ServeLimits.h>
#include <serve/StudyCatalog.h>
#include <serve/ViewChannel.h>
#include <serve/ViewMessage.h>

#include <vlVolumeIO/CtAngiographyPhantom.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Served {
    vlmip::StudyCatalog catalog;
    vlmip::AccessToken token{std::string(64, 'a')};
    vlmip::ApiHandler handler{catalog, token};
    // No background projection: its threads would outlive the input that started them.
    vlmip::ViewChannel channel{catalog, false};

    Served()
    {
        com::velorn::volumeio::LoadedVolume phantom;
        phantom.volume = com::velorn::volumeio::CtAngiographyPhantom::generate(24, 24, 16);
        catalog.add("", "", std::move(phantom));
    }
};

Served& served()
{
    static Served* s = new Served(); // kept for the process: the fuzzer never ends it cleanly
    return *s;
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "ServeFuzzer: %s: %s\n", what, detail.substr(0, 500).c_str());
    std::abort();
}

// Whether the query asks for more than this target renders: a cine, or a side beyond 256.
bool tooCostly(std::string_view path, std::string_view query)
{
    if (path.substr(0, 9) == "/api/cine") return true;
    try {
        const vlmip::QueryParameters p = vlmip::QueryParameters::parse(query);
        for (const char* side : {"width", "height"}) {
            const std::string* value = p.find(side);
            if (value != nullptr && (value->size() > 3 || std::atoi(value->c_str()) > 256)) return true;
        }
    } catch (const vlmip::ApiError&) {
    }
    return false;
}

void checkRefusal(const vlmip::HttpResponse& response)
{
    const unsigned status = response.result_int();
    if (status >= 500) fail("a 5xx answer", response.body());
    if (status >= 400) {
        const std::string& body = response.body();
        if (body.rfind("{\"error\": \"", 0) != 0 || body.find('\n') != body.size() - 1) fail("a refusal not of one line", body);
    }
}

void request(const std::uint8_t* data, std::size_t size, bool withToken)
{
    boost::beast::http::request_parser<boost::beast::http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(vlmip::ServeLimits::kLargestHeader));
    parser.body_limit(vlmip::ServeLimits::kLargestMessage);
    parser.eager(true);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(data, size), error);
    if (!error && !parser.is_done()) parser.put_eof(error);
    if (error || !parser.is_done()) return; // the session closes such a connection
    vlmip::HttpRequest message = parser.release();
    const std::string_view target(message.target().data(), message.target().size());
    if (tooCostly(vlmip::ApiHandler::pathOf(target), vlmip::ApiHandler::queryOf(target))) return;
    message.erase("X-Vlmip-Token");
    if (withToken) message.set("X-Vlmip-Token", served().token.getText());
    const bool authorised = served().handler.isAuthorised(message);
    const vlmip::HttpResponse response = served().handler.handle(message);
    if (!authorised && response.result_int() != 403) fail("an answer without the token", response.body());
    checkRefusal(response);
}

void viewMessage(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vlmip::ViewMessage message;
    try {
        message = vlmip::ViewMessage::parse(text);
    } catch (const vlmip::ApiError&) {
        return; // the session closes the view
    }
    if (tooCostly("/api/view", text.substr(std::min(text.size(), text.find(' ') + 1)))) return;
    const vlmip::ViewChannel::Reply reply = served().channel.answer(message);
    if (reply.binary) {
        if (reply.bytes.size() < 4) fail("a frame without its header", reply.bytes);
        const auto* b = reinterpret_cast<const unsigned char*>(reply.bytes.data());
        const std::size_t length = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3];
        if (length + 4 > reply.bytes.size() || reply.bytes.compare(4, 17, "{\"type\": \"frame\",") != 0) {
            fail("a frame with a broken header", reply.bytes);
        }
    } else if (reply.bytes.rfind("{\"type\": \"pick\"", 0) != 0 && reply.bytes.rfind("{\"type\": \"error\"", 0) != 0) {
        fail("a reply of no known type", reply.bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    if (choice & 1) viewMessage(data + 1, size - 1);
    else request(data + 1, size - 1, (choice & 2) != 0);
    return 0;
}
