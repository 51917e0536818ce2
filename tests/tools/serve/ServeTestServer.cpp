// GCC 12 under the sanitizers takes an optional of Beast's response parser (the content length)
// for uninitialized where it is set; a false positive in Boost's header, not ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ServeTestServer.h"

#include <serve/AccessToken.h>

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/NiftiWriter.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sstream>

namespace serve_fixtures {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The study file has to exist before the catalog reads it, and the server is built before the
// thread that runs it starts. The clock callback adds clockTicks to the fixed clockStart, so a
// test can move time on from its own thread while the server reads it; hence the atomic.
ServeTestServer::ServeTestServer()
{
    studyPath = folder.file("phantom.nii.gz");
    com::velorn::volumeio::NiftiWriter::write(*com::velorn::volumeio::CtAngiographyPhantom::generate(96, 96, 64),
                                              studyPath);
    std::ostringstream out, err;
    vlmip::CommandContext context{out, err, "vlmip"};
    studies = vlmip::StudyCatalog::read({studyPath}, "", context);
    server = std::make_unique<vlmip::StudyServer>(studies, vlmip::AccessToken::generate(), "127.0.0.1", 0, [this] {
        return clockStart + std::chrono::nanoseconds(clockTicks.load());
    });
    thread = std::thread([this] { server->run(); });
}

// run() executes inside the server object, so stop() has to end it and join() has to see it gone
// before reset() destroys that object. Destroying a thread still joinable would terminate the test
// process.
ServeTestServer::~ServeTestServer()
{
    server->stop();
    thread.join();
    server.reset();
}

HttpReply ServeTestServer::get(const std::string& target, bool withToken)
{
    return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    (withToken ? "X-Vlmip-Token: " + token() + "\r\n" : std::string()) + "\r\n");
}

// Failures to connect throw, while write and read errors go into error: a server may answer or
// hang up before it has taken the whole request, and a test wants to see that as a reply.
HttpReply ServeTestServer::exchange(const std::string& request)
{
    net::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
    beast::error_code error;
    net::write(socket, net::buffer(request), error);
    HttpReply reply;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast limits response bodies to 8 MB by default; a longer one would end in an error and look
    // like a closed connection.
    parser.body_limit(256 * 1024 * 1024);
    http::read(socket, buffer, parser, error);
    // Any read error counts as no answer, so status stays 0.
    if (error) {
        reply.closed = true;
        return reply;
    }
    const auto& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    reply.contentType = std::string(response[http::field::content_type]);
    reply.setCookie = std::string(response[http::field::set_cookie]);
    reply.body = response.body();
    // An answer that does not keep the connection is followed by its end.
    if (!response.keep_alive()) {
        // Waits for the end of the stream: end of file or a reset sets closed, a further byte
        // leaves it false.
        char byte;
        socket.read_some(net::buffer(&byte, 1), error);
        reply.closed = error == net::error::eof || error == net::error::connection_reset;
    }
    return reply;
}

// The decorator edits the upgrade request, so it must be set before the handshake, which throws if
// the server refuses the upgrade.
ViewClient::ViewClient(ServeTestServer& server, bool withToken) : socket(context)
{
    socket.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
    const std::string token = server.token();
    socket.set_option(beast::websocket::stream_base::decorator([withToken, token](beast::websocket::request_type& r) {
        if (withToken) r.set("X-Vlmip-Token", token);
    }));
    socket.handshake("127.0.0.1:" + std::to_string(server.port()), "/api/view");
}

void ViewClient::sendText(const std::string& text)
{
    socket.text(true);
    socket.write(net::buffer(text));
}

void ViewClient::sendBinary(const std::string& bytes)
{
    socket.binary(true);
    socket.write(net::buffer(bytes));
}

std::string ViewClient::receive(bool* binary)
{
    // read() appends to the buffer, so the previous message is dropped first.
    buffer.consume(buffer.size());
    socket.read(buffer);
    if (binary != nullptr) *binary = socket.got_binary();
    return beast::buffers_to_string(buffer.data());
}

// A frame is a four-byte big-endian length, the header, then the image. Bytes 0, 0, 1, 2 give 258:
// the header fills offsets 4 to 261 and the image starts at 262. The frame must hold at least
// those four bytes.
std::string ViewClient::headerOf(const std::string& frame)
{
    const auto* b = reinterpret_cast<const unsigned char*>(frame.data());
    const std::size_t length = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3];
    return frame.substr(4, length);
}

std::string ViewClient::imageOf(const std::string& frame)
{
    return frame.substr(4 + headerOf(frame).size());
}

} // namespace serve_fixtures
