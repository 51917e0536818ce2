#pragma once

// A "vlmip serve" of a small study in this process, on a port the system chooses, and a plain
// client of it: HTTP requests written as given (so that malformed ones can be sent) and
// WebSocket views of the page's kind.

#include <serve/StudyCatalog.h>
#include <serve/StudyServer.h>

#include "ToolFixtures.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace serve_fixtures {

struct HttpReply {
    int status = 0; // 0: the connection closed without an answer
    std::string contentType;
    std::string body;
    std::string setCookie;
    bool closed = false; // the server closed the connection after it
};

class ServeTestServer {
public:
    // Serves the phantom at 96 x 96 x 64 voxels, written to study() as a NIfTI file.
    ServeTestServer();
    ~ServeTestServer();

    const std::string& study() const { return studyPath; }
    const std::string& token() const { return server->getToken().getText(); }
    unsigned short port() const { return server->getPort(); }
    vlmip::StudyCatalog& catalog() { return studies; }
    // The time the server's rate limits read stands still until the test moves it on, so that
    // what a test of the limits asserts holds however fast or slow its requests go.
    void advanceClock(std::chrono::milliseconds by) { clockTicks += std::chrono::nanoseconds(by).count(); }

    // GET target with the token as a header (unless withToken is false) on a new connection.
    HttpReply get(const std::string& target, bool withToken = true);
    // Writes raw bytes on a new connection and reads one answer, if any.
    HttpReply exchange(const std::string& request);

private:
    io_fixtures::TemporaryFolder folder;
    std::string studyPath;
    vlmip::StudyCatalog studies;
    const vlmip::RateLimiter::Clock::time_point clockStart = vlmip::RateLimiter::Clock::now();
    std::atomic<std::int64_t> clockTicks{0}; // nanoseconds since clockStart
    std::unique_ptr<vlmip::StudyServer> server;
    std::thread thread;
};

// The page's WebSocket, opened with the token.
class ViewClient {
public:
    ViewClient(ServeTestServer& server, bool withToken = true);
    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // The next message: binary tells which kind it was. Throws boost::system::system_error when
    // the server closes the connection.
    std::string receive(bool* binary = nullptr);
    // The JSON header of a frame message and its image bytes.
    static std::string headerOf(const std::string& frame);
    static std::string imageOf(const std::string& frame);

private:
    boost::asio::io_context context;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket;
    boost::beast::flat_buffer buffer;
};

} // namespace serve_fixtures
