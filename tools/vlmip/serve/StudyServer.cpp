/*
 * Opens the listening socket in the constructor and queues a first accept, which makes no progress
 * until run() lends threads to the context. From then on each completed accept queues the next,
 * until the acceptor is closed. An accepted socket either goes to an HttpSession that keeps itself
 * alive through shared ownership, or is closed at once when the connection limit is reached.
 * Rendering is kept off the context's threads, in the pool that the destructor waits for after
 * stopping the context.
 */
#include "StudyServer.h"
#include "HttpSession.h"
#include "ServeLimits.h"

#include <vlCore/Throwable.h>
#include <vlVolumeIO/IOErrors.h>

#include <boost/asio/strand.hpp>

#include <algorithm>

namespace vlmip {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Rendering already runs on every processor (the library's threads); a few workers let several
// clients' frames be fitted and encoded side by side.
unsigned int workerCount()
{
    // hardware_concurrency() may return 0 when the number is unknown, and the clamp then still
    // gives 2 workers. 12 processors give 6 workers, 32 give 8.
    return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
}

tcp::endpoint endpointOf(const std::string& host, unsigned short port)
{
    // make_address only reads a numeric address and never looks up a name, so "localhost" is
    // refused here.
    boost::system::error_code error;
    const net::ip::address address = net::ip::make_address(host, error);
    if (error) {
        throw com::velorn::RuntimeException("--host " + host + ": expected an IP address such as 127.0.0.1 or ::1",
                                            com::velorn::kIllegalArgumentException);
    }
    return tcp::endpoint(address, port);
}

} // namespace

StudyServer::StudyServer(StudyCatalog& c, AccessToken t, const std::string& host, unsigned short port,
                         RateLimiter::TimeSource rateClock)
    : catalog(c), token(std::move(t)), clock(std::move(rateClock)), handler(catalog, token), channel(catalog), workers(workerCount()),
      acceptor(context)
{
    const tcp::endpoint endpoint = endpointOf(host, port);
    boost::system::error_code error;
    // Each step runs only if the one before succeeded, so error keeps the first failure for the
    // message. The address option has to be set before bind to have an effect on it.
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        throw com::velorn::RuntimeException("cannot listen on " + host + " port " + std::to_string(port) + ": " +
                                                error.message(),
                                            com::velorn::volumeio::kIOException);
    }
    accept();
}

StudyServer::~StudyServer()
{
    stop();
    workers.join();
}

unsigned short StudyServer::getPort() const { return acceptor.local_endpoint().port(); }

bool StudyServer::isLoopback() const { return acceptor.local_endpoint().address().is_loopback(); }

std::string StudyServer::getAddress() const
{
    const net::ip::address address = acceptor.local_endpoint().address();
    // An IPv6 address contains colons itself, so it needs brackets to set it apart from the port.
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(getPort()) + "/";
}

void StudyServer::accept()
{
    // Each connection gets its own strand: its handlers never run at the same time, while
    // different connections still share all the threads.
    acceptor.async_accept(net::make_strand(context), [this](boost::system::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted) return;
        if (!error) {
            if (connections.load() >= ServeLimits::kLargestConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                // Frames go out as soon as they are written: Nagle's algorithm would hold a frame's
                // last segment for the client's delayed acknowledgement, some 40 ms.
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<HttpSession>(std::move(socket), *this)->run();
            }
        }
        accept();
    });
}

void StudyServer::run()
{
    std::vector<std::thread> threads;
    // With the calling thread this makes four threads. The accept already queued gives the context
    // work, without which run() would return at once.
    for (int i = 0; i < 3; ++i) threads.emplace_back([this] { context.run(); });
    context.run();
    for (std::thread& t : threads) t.join();
}

void StudyServer::stop()
{
    net::post(context, [this] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    });
    context.stop();
}

} // namespace vlmip
