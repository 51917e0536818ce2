/*
 * Runs one WebSocket as a loop of reads beside a loop of rendering and writing, joined by small
 * queues. A message read is stored as the waiting frame or a waiting pick, pump() hands one at a
 * time to a worker, and the reply comes back to the connection's strand to be written. Queues and
 * flags are touched only on that strand, so they need no lock. Pending operations hold a shared
 * pointer to the session, which is destroyed once none is left.
 */
#include "ViewSession.h"
#include "ApiError.h"
#include "ServeLimits.h"
#include "StudyServer.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>

namespace vlmip {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

// Picks wait in order, a few at most: a page clicking faster than picks are made loses the
// oldest.
constexpr std::size_t kWaitingPicks = 4;
// Frames made ahead of the connection: one being written, one waiting.
constexpr std::size_t kWritesAhead = 2;

} // namespace

ViewSession::ViewSession(net::ip::tcp::socket s, StudyServer& srv)
    : socket(std::move(s)), server(srv), limiter(ServeLimits::kMessagesPerSecond, ServeLimits::kMessageBurst, srv.getClock())
{
    ++server.getViewerCount();
}

ViewSession::~ViewSession()
{
    --server.getViewerCount();
    // Gives back the connection's place in the limit StudyServer checks on accept, so an open
    // WebSocket counts for as long as its session lives.
    --server.getConnectionCount();
}

void ViewSession::run(HttpRequest request)
{
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(10);
    timeout.idle_timeout = std::chrono::seconds(ServeLimits::kIdleSeconds);
    timeout.keep_alive_pings = true;
    socket.set_option(timeout);
    socket.read_message_max(ServeLimits::kLargestMessage);
    socket.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "vlmip"); }));
    // The WebSocket stream has its own timeouts, set above. The timer of the TCP stream beneath
    // must be off, or it could cut a connection that is still in use.
    beast::get_lowest_layer(socket).expires_never();
    socket.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (!error) self->read();
    });
}

void ViewSession::read()
{
    socket.async_read(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void ViewSession::onRead(beast::error_code error)
{
    if (error) {
        // Closed, timed out, too large or not a WebSocket frame: the stream has failed the
        // connection itself (a close frame with the reason, where one can be sent).
        closing = true;
        return;
    }
    if (!socket.got_text()) {
        fail(websocket::close_code::bad_payload);
        return;
    }
    // Taken before parsing, so a malformed text message counts against the rate as well.
    if (!limiter.take()) {
        fail(websocket::close_code::policy_error);
        return;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    // async_read appends to the buffer, so the message must be removed or the next one would be
    // joined to it.
    buffer.consume(buffer.size());
    try {
        ViewMessage message = ViewMessage::parse(text);
        if (message.kind == ViewMessage::Kind::pick) {
            if (waitingPicks.size() == kWaitingPicks) waitingPicks.pop_front();
            waitingPicks.push_back(std::move(message));
        } else {
            // Overwrites a frame still waiting: if angles 10, 11 and 12 arrive during one render,
            // only 12 is rendered next.
            waitingFrame = std::move(message);
        }
    } catch (const ApiError&) {
        fail(websocket::close_code::policy_error);
        return;
    }
    pump();
    // Reading goes on while a worker renders, which is what lets newer settings replace the
    // waiting ones.
    read();
}

void ViewSession::pump()
{
    // Called whenever something may have become possible: a message arrived, a job ended or a
    // write ended. The reply being written stays in writes, so on a slow connection rendering
    // pauses at two unsent replies and resumes when one has gone out.
    if (working || closing || writes.size() >= kWritesAhead) return;
    std::optional<ViewMessage> next;
    // Picks go first, so a steady stream of frame settings cannot hold them back.
    if (!waitingPicks.empty()) {
        next = std::move(waitingPicks.front());
        waitingPicks.pop_front();
    } else if (waitingFrame) {
        next = std::move(waitingFrame);
        // Moving from an optional leaves it engaged; without the reset the emptied message would
        // be taken again.
        waitingFrame.reset();
    } else {
        return;
    }
    working = true;
    // The worker uses only its own copy of the message and the channel. Its reply is posted to the
    // socket's executor because the session's state belongs to the strand.
    net::post(server.getWorkers(), [self = shared_from_this(), message = std::move(*next)] {
        ViewChannel::Reply reply;
        try {
            reply = self->server.getChannel().answer(message);
        } catch (const std::bad_alloc&) {
            reply = {false, "{\"type\": \"error\", \"seq\": " + std::to_string(message.seq) +
                                ", \"error\": \"out of memory\"}"};
        }
        net::post(self->socket.get_executor(), [self, reply = std::move(reply)]() mutable {
            self->working = false;
            // Sent before the next pump, so that pump counts this reply among the unsent ones.
            self->send(std::move(reply));
            self->pump();
        });
    });
}

void ViewSession::send(ViewChannel::Reply reply)
{
    if (closing) return;
    // Adding to the end of a deque leaves its first element in place, so the bytes of a write in
    // progress stay valid.
    writes.push_back(std::move(reply));
    if (!writing) writeNext();
}

void ViewSession::writeNext()
{
    writing = true;
    socket.binary(writes.front().binary);
    socket.async_write(net::buffer(writes.front().bytes), [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->writing = false;
        // Removed only now, because the write needed the reply's bytes until it completed.
        self->writes.pop_front();
        if (error) {
            self->closing = true;
            return;
        }
        // fail() asked for a close during this write. Replies still queued are dropped.
        if (self->closeCode) {
            self->socket.async_close(*self->closeCode, [self](beast::error_code) {});
            return;
        }
        if (!self->writes.empty()) self->writeNext();
        self->pump();
    });
}

void ViewSession::fail(websocket::close_code code)
{
    // Set first, so a job still on a worker has its reply discarded by send() and pump() starts no
    // other. No read is queued after this either, as onRead returns.
    closing = true;
    waitingFrame.reset();
    waitingPicks.clear();
    if (writing) {
        // The close follows the write in progress: a WebSocket takes one write at a time.
        closeCode = code;
        return;
    }
    socket.async_close(code, [self = shared_from_this()](beast::error_code) {});
}

} // namespace vlmip
