/*
 * Runs one client connection as a chain of asynchronous steps: read takes a request, onRead
 * refuses it, upgrades it or posts it to a worker, and respond writes the answer and then reads
 * again or closes. Only one step is pending at a time, so answers leave in the order of the
 * requests. Each pending handler holds a shared pointer to the session, which therefore lives as
 * long as something is outstanding. An upgrade ends the chain by moving the socket into a
 * ViewSession.
 */
#include "HttpSession.h"
#include "ServeLimits.h"
#include "StudyServer.h"
#include "ViewSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>

namespace vlmip {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

// A request the parser could not take whole still gets an answer of its kind; its version and
// connection are unknown, so the answer closes the connection.
HttpResponse refusalWithoutRequest(int status, const std::string& message)
{
    // The 11 stands for HTTP/1.1. The method is GET rather than HEAD so that the answer keeps its
    // body.
    HttpRequest unknown(http::verb::get, "/", 11);
    unknown.keep_alive(false);
    return ApiHandler::refusal(unknown, status, message);
}

// Whether a WebSocket handshake comes from the page the server gave: a browser always names the
// page's origin, which must be this server's own (a page elsewhere may not drive the view, even
// through a browser that holds the cookie).
bool sameOrigin(const HttpRequest& request)
{
    const auto origin = request.find(http::field::origin);
    if (origin == request.end()) return true; // not a browser: the token decides
    const auto host = request.find(http::field::host);
    if (host == request.end()) return false;
    const std::string expected = "http://" + std::string(host->value());
    return std::string(origin->value()) == expected;
}

} // namespace

HttpSession::HttpSession(net::ip::tcp::socket socket, StudyServer& s)
    : stream(std::move(socket)), server(s), limiter(ServeLimits::kRequestsPerSecond, ServeLimits::kRequestBurst, s.getClock())
{
    ++server.getConnectionCount();
}

HttpSession::~HttpSession()
{
    // A socket handed to a ViewSession is still an open connection, so the count is left alone
    // then.
    if (!handedOver) --server.getConnectionCount();
}

// Starts the chain on the stream's own executor. The session must already be owned by a
// shared_ptr, as shared_from_this needs one; the constructor could not do this.
void HttpSession::run()
{
    net::dispatch(stream.get_executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::read()
{
    // A Beast parser takes a single message, so each request gets a new one. The buffer is kept,
    // since it may already hold the start of the next request.
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(ServeLimits::kLargestHeader));
    parser->body_limit(ServeLimits::kLargestMessage);
    stream.expires_after(std::chrono::seconds(ServeLimits::kIdleSeconds));
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void HttpSession::onRead(beast::error_code error)
{
    // The client has finished, stayed idle too long or the operation was cancelled: nobody is
    // waiting for an answer.
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::operation_aborted) {
        close();
        return;
    }
    if (error == http::error::header_limit) {
        respond(refusalWithoutRequest(431, "the request's header is larger than " +
                                               std::to_string(ServeLimits::kLargestHeader) + " bytes"),
                true);
        return;
    }
    if (error == http::error::body_limit) {
        respond(refusalWithoutRequest(413, "the request's body is larger than " +
                                               std::to_string(ServeLimits::kLargestMessage) + " bytes"),
                true);
        return;
    }
    if (error) {
        // The parser's errors share one category, so comparing with that of bad_target recognises
        // them all. The ones that need another answer were handled above; what remains outside the
        // category is a network error, which gets no answer.
        if (error.category() == http::make_error_code(http::error::bad_target).category()) {
            respond(refusalWithoutRequest(400, "a malformed request: " + error.message()), true);
        } else {
            close();
        }
        return;
    }
    HttpRequest request = parser->release();
    // Taken before the upgrade and before any work is posted, so a request over the limit costs no
    // worker.
    if (!limiter.take()) {
        respond(ApiHandler::refusal(request, 429, "too many requests on this connection; slow down"), true);
        return;
    }
    if (ApiHandler::isViewUpgrade(request)) {
        upgrade(std::move(request));
        return;
    }
    // Answered by a worker; the reply comes back to this connection's strand.
    stream.expires_never();
    // No timeout runs meanwhile, because a cine may take longer than an idle client is allowed.
    // The stream itself is touched only on its strand, hence the second post for the reply.
    net::post(server.getWorkers(), [self = shared_from_this(), request = std::move(request)]() mutable {
        HttpResponse response = self->server.getHandler().handle(request);
        const bool thenClose = !response.keep_alive();
        net::post(self->stream.get_executor(), [self, response = std::move(response), thenClose]() mutable {
            self->respond(std::move(response), thenClose);
        });
    });
}

// Upgrades do not pass through ApiHandler::handle, so the token is checked here. Every refusal
// also closes the connection.
void HttpSession::upgrade(HttpRequest request)
{
    if (!server.getHandler().isAuthorised(request)) {
        respond(ApiHandler::refusal(request, 403, "this server needs its access token: open the address it printed"), true);
        return;
    }
    if (!sameOrigin(request)) {
        respond(ApiHandler::refusal(request, 403, "the view may be opened only by this server's own page"), true);
        return;
    }
    if (server.getViewerCount().load() >= ServeLimits::kLargestViewers) {
        respond(ApiHandler::refusal(request, 503, "the server already shows " +
                                                      std::to_string(ServeLimits::kLargestViewers) + " views"),
                true);
        return;
    }
    // Set before the socket leaves, for the destructor to see. No further operation is started
    // here, so this session ends once the current handler returns.
    handedOver = true;
    std::make_shared<ViewSession>(stream.release_socket(), server)->run(std::move(request));
}

void HttpSession::respond(HttpResponse response, bool thenClose)
{
    // async_write only refers to the message, so the handler shares ownership and keeps it alive
    // until the write is done.
    auto message = std::make_shared<HttpResponse>(std::move(response));
    if (thenClose) message->keep_alive(false);
    stream.expires_after(std::chrono::seconds(ServeLimits::kIdleSeconds));
    http::async_write(stream, *message, [self = shared_from_this(), message](beast::error_code error, std::size_t) {
        if (error || !message->keep_alive()) {
            self->close();
            return;
        }
        self->read();
    });
}

// Ends the sending side first and then reads on for a while. Closing a socket that still has
// unread input makes TCP send a reset, which can destroy an answer the client has not read yet. If
// the shutdown fails, as on a stream its timeout has closed, there is nothing to linger for.
void HttpSession::close()
{
    beast::error_code error;
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, error);
    if (error) {
        stream.close();
        return;
    }
    buffer.consume(buffer.size());
    // Set once for the whole linger and not renewed in drain, so a client that keeps sending
    // cannot extend it.
    stream.expires_after(std::chrono::seconds(ServeLimits::kLingerSeconds));
    drain();
}

void HttpSession::drain()
{
    constexpr std::size_t kPiece = 16 * 1024;
    // The bytes read are never committed to the buffer, so every round reuses the same space and
    // the buffer does not grow.
    stream.async_read_some(buffer.prepare(kPiece), [self = shared_from_this()](beast::error_code error, std::size_t n) {
        self->drained += n;
        // The client's end, the linger's end or enough dropped: now nothing is left to reset.
        if (error || self->drained > ServeLimits::kLargestLinger) {
            self->stream.close();
            return;
        }
        self->drain();
    });
}

} // namespace vlmip
