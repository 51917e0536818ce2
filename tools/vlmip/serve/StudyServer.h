#pragma once

#include "AccessToken.h"
#include "ApiHandler.h"
#include "RateLimiter.h"
#include "StudyCatalog.h"
#include "ViewChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vlmip {

// The HTTP and WebSocket server of "vlmip serve" (Boost.Beast): a few threads move bytes, a pool
// of workers renders, so that a slow render never holds up another connection's reads. Each
// connection is an HttpSession, which hands a WebSocket upgrade to a ViewSession. Limits are
// ServeLimits'.
class StudyServer {
public:
    // Listens on host (an address, not a name) and port (0: one the system chooses); clock is
    // where the connections' rate limits read the time. Throws RuntimeException when it cannot.
    StudyServer(StudyCatalog& catalog, AccessToken token, const std::string& host, unsigned short port,
                RateLimiter::TimeSource clock = &RateLimiter::Clock::now);
    ~StudyServer();
    StudyServer(const StudyServer&) = delete;
    StudyServer& operator=(const StudyServer&) = delete;

    unsigned short getPort() const;
    // "http://127.0.0.1:8765/", "http://[::1]:8765/".
    std::string getAddress() const;
    bool isLoopback() const;
    const AccessToken& getToken() const { return token; }

    // Serves until stop(), on the calling thread and a few more.
    void run();
    // From any thread (a signal handler's strand, a test).
    void stop();

    // For the sessions.
    boost::asio::io_context& getContext() { return context; }
    boost::asio::thread_pool& getWorkers() { return workers; }
    ApiHandler& getHandler() { return handler; }
    ViewChannel& getChannel() { return channel; }
    std::atomic<int>& getConnectionCount() { return connections; }
    std::atomic<int>& getViewerCount() { return viewers; }
    const RateLimiter::TimeSource& getClock() const { return clock; }

private:
    void accept();

    StudyCatalog& catalog;
    AccessToken token;
    RateLimiter::TimeSource clock;
    ApiHandler handler;
    ViewChannel channel;
    boost::asio::io_context context;
    boost::asio::thread_pool workers;
    boost::asio::ip::tcp::acceptor acceptor;
    std::atomic<int> connections{0};
    std::atomic<int> viewers{0};
};

} // namespace vlmip
