#pragma once

#include "ApiHandler.h"
#include "RateLimiter.h"
#include "ViewChannel.h"
#include "ViewMessage.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <memory>
#include <optional>

namespace vlmip {

class StudyServer;

// The page's WebSocket (/api/view): settings in, frames out (ViewChannel). Frames are made one
// at a time on the server's workers; settings that arrive meanwhile replace the ones still
// waiting, so a drag never queues up stale angles and each frame shows the latest settings.
// A message that is not text, larger than ServeLimits::kLargestMessage, beyond the message rate,
// or not a ViewMessage closes this connection only; a refused parameter gets an error reply.
class ViewSession : public std::enable_shared_from_this<ViewSession> {
public:
    ViewSession(boost::asio::ip::tcp::socket socket, StudyServer& server);
    ~ViewSession();
    ViewSession(const ViewSession&) = delete;
    ViewSession& operator=(const ViewSession&) = delete;

    // Completes the handshake of request, the upgrade HttpSession read.
    void run(HttpRequest request);

private:
    void read();
    void onRead(boost::beast::error_code error);
    void pump();
    void send(ViewChannel::Reply reply);
    void writeNext();
    void fail(boost::beast::websocket::close_code code);

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket;
    boost::beast::flat_buffer buffer;
    StudyServer& server;
    RateLimiter limiter;
    std::optional<ViewMessage> waitingFrame;
    std::deque<ViewMessage> waitingPicks;
    std::deque<ViewChannel::Reply> writes;
    bool working = false;
    bool writing = false;
    bool closing = false;
    std::optional<boost::beast::websocket::close_code> closeCode; // once the write in progress ends
};

} // namespace vlmip
