#pragma once

#include "AccessToken.h"
#include "StudyCatalog.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <string>
#include <string_view>

namespace vlmip {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The server's answers to HTTP requests, apart from the network: every request without the
// access token gets 403, whatever it asks. The token comes as the query's "token" (the address
// the server prints, whose page then sets it as a cookie, so that the page's other requests need
// not carry it), as the cookie "vlmip_token", or as the header "X-Vlmip-Token".
//
//   GET /                  the page (also /index.html), and its files
//   GET /api/studies       the studies: number, description, modality, dimensions, spacing, series
//   GET /api/frame?...     the PNG "vlmip cine --no-annotations" writes for those options
//   GET /api/pick?...      what "vlmip pick --json" prints
//   GET /api/cine?...&format=mp4|webm|gif|dcm   the cine "vlmip cine" writes, as a download
//
// Refusals are {"error": "..."} with a 4xx status: 400 for a bad parameter (the tool's message),
// 403, 404, 405 for a method other than GET and HEAD, 414 for a long target, 503 while another
// cine is being made. Any thread; requests may be handled side by side.
class ApiHandler {
public:
    static constexpr const char* kCookie = "vlmip_token";

    ApiHandler(StudyCatalog& catalog, const AccessToken& token);

    bool isAuthorised(const HttpRequest& request) const;
    // Whether request asks for the page's WebSocket (/api/view).
    static bool isViewUpgrade(const HttpRequest& request);
    // A request that is not a WebSocket upgrade.
    HttpResponse handle(const HttpRequest& request);
    // The refusal of a request: status and {"error": message}.
    static HttpResponse refusal(const HttpRequest& request, int status, const std::string& message);

    // The path and query of a target ("/api/frame?angle=3": "/api/frame", "angle=3").
    static std::string_view pathOf(std::string_view target);
    static std::string_view queryOf(std::string_view target);

private:
    HttpResponse route(const HttpRequest& request, std::string_view path, std::string_view query);
    HttpResponse cine(const HttpRequest& request, std::string_view query);

    StudyCatalog& catalog;
    const AccessToken& token;
    std::atomic<bool> cineRunning{false};
};

} // namespace vlmip
