#pragma once

#include "ApiHandler.h"
#include "RateLimiter.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>

namespace vlmip {

class StudyServer;

// One HTTP connection: reads requests within ServeLimits (431 for a long header, 413 for a body,
// 429 beyond the rate, each closing the connection), has the server's workers answer them
// (ApiHandler), and hands a WebSocket upgrade of /api/view that carries the token to a
// ViewSession. A malformed request, or a connection idle for ServeLimits::kIdleSeconds, closes
// this connection only.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, StudyServer& server);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void run();

private:
    void read();
    void onRead(boost::beast::error_code error);
    void upgrade(HttpRequest request);
    void respond(HttpResponse response, bool thenClose);
    // Half-closes the connection and drains what the client still sends (ServeLimits::kLingerSeconds)
    // before the socket closes.
    void close();
    void drain();

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    StudyServer& server;
    RateLimiter limiter;
    bool handedOver = false;
    std::size_t drained = 0;
};

} // namespace vlmip
