#pragma once

#include <cstddef>

namespace vlmip {

// What the server takes from one client before it refuses: a request or message beyond these
// gets its own error (413, 414, 429, 431) or, on the WebSocket, closes that connection only.
struct ServeLimits {
    static constexpr std::size_t kLargestHeader = 8 * 1024;      // request line and header fields
    static constexpr std::size_t kLargestTarget = 2 * 1024;      // path and query
    static constexpr std::size_t kLargestQueryParameters = 32;
    static constexpr std::size_t kLargestMessage = 4 * 1024;     // a WebSocket message from the page
    // A frame of the server: 64 MB of grey levels at most, so that a request cannot claim the
    // memory of the 16384 x 16384 frames the tool may write.
    static constexpr int kLargestFrameSide = 4096;
    // Requests (HTTP) and messages (WebSocket) per connection: a burst, refilled at a rate. A
    // dragging page sends one message per pointer event, 60 to 250 a second.
    static constexpr double kRequestsPerSecond = 50.0;
    static constexpr double kRequestBurst = 100.0;
    static constexpr double kMessagesPerSecond = 400.0;
    static constexpr double kMessageBurst = 800.0;
    static constexpr int kIdleSeconds = 60;          // a connection with nothing to read or write
    // Once an answer that closes its connection is sent, what the client still sends is read and
    // dropped, this long and this much at most, before the socket closes: a socket closed with
    // input unread resets the connection, and the reset may erase the answer (a 429 after
    // pipelined requests, a 431) before the client has read it.
    static constexpr int kLingerSeconds = 5;
    static constexpr std::size_t kLargestLinger = 1024 * 1024;
    static constexpr int kLargestConnections = 64;   // beyond, a new connection is closed at once
    static constexpr int kLargestViewers = 16;       // WebSocket views at once
};

} // namespace vlmip
