/*
 * Turns one HTTP request into one response, apart from any socket. handle checks the token, the
 * target and the method in that order, then lets route serve page files or pass the API paths to
 * the catalog, FrameMaker or cine. Code below handle reports a bad request by throwing, and handle
 * turns the exception into a JSON refusal. Worker threads share one handler, whose only changing
 * state of its own is cineRunning, an atomic flag that admits one cine at a time while frames and
 * picks go on beside it. The catalog and the token are held by reference and must outlive the
 * handler.
 */
#include "ApiHandler.h"
#include "ApiError.h"
#include "FrameMaker.h"
#include "PageFiles.h"
#include "QueryParameters.h"
#include "ServeLimits.h"
#include "ViewRequest.h"

#include "../CineCommand.h"
#include "../JsonText.h"
#include "../UsageError.h"

#include <vlCore/Throwable.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vlmip {

namespace http = boost::beast::http;

namespace {

// What every answer says about itself: no caching of frames or the page, no sniffing, no
// framing by other sites, and no Referer carrying the token's address anywhere.
void secure(HttpResponse& response)
{
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
    response.set(http::field::server, "vlmip");
}

// Successes and refusals are both built here, so the common headers are on each of them. The
// connection stays open or closes as the request asked.
HttpResponse answer(const HttpRequest& request, http::status status, std::string contentType, std::string body)
{
    HttpResponse response(status, request.version());
    secure(response);
    response.set(http::field::content_type, contentType);
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    // A HEAD answer carries the headers of the matching GET, its length included, but no body;
    // clearing the body before prepare_payload would announce a length of 0.
    if (request.method() == http::verb::head) response.body().clear();
    return response;
}

// Finds one cookie in a Cookie header such as "a=1; vlmip_token=xyz": each round cuts off the text
// up to the next semicolon, drops its leading spaces and compares the name before the first equals
// sign. The first match wins, and an absent name gives an empty view. The result points into
// header, so it lives no longer than the request.
std::string_view cookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        // The last pair has no semicolon after it; the min keeps the cut within the header and
        // leaves it empty, which ends the loop.
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    }
    return {};
}

// A folder of our own for one cine's output, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vlmip-serve-XXXXXX";
        // mkdtemp creates the folder and writes its unique name over the six X in place, hence the
        // writable buffer. When it fails the constructor throws, so the destructor does not run
        // and there is nothing to remove.
        if (::mkdtemp(pattern.data()) == nullptr) throw ApiError(500, "no temporary folder for the cine");
        path = pattern;
    }
    ~ScratchFolder()
    {
        // The destructor also runs while an exception unwinds a failed cine, so a removal error is
        // dropped rather than thrown.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path;
};

// One value of the "format" parameter: the name a client gives, the cine option that takes the
// output path, the file ending and the type of the answer. mp4 and webm share an option, so only
// the ending tells the two apart in the arguments.
struct CineFormat {
    const char* name;
    const char* option;
    const char* ending;
    const char* contentType;
};

constexpr CineFormat kCineFormats[] = {
    {"mp4", "--video", ".mp4", "video/mp4"},
    {"webm", "--video", ".webm", "video/webm"},
    {"gif", "--gif", ".gif", "image/gif"},
    {"dcm", "--dicom", ".dcm", "application/dicom"},
};

} // namespace

ApiHandler::ApiHandler(StudyCatalog& c, const AccessToken& t) : catalog(c), token(t) {}

std::string_view ApiHandler::pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view ApiHandler::queryOf(std::string_view target)
{
    const std::size_t question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

// Tries the query, then the header, then the cookies, and accepts the first match. A wrong token
// in one place does not refuse the request, since a later place may still hold the right one.
bool ApiHandler::isAuthorised(const HttpRequest& request) const
{
    const std::string_view target(request.target().data(), request.target().size());
    // The query's token, looked up without decoding: the token is plain hexadecimal.
    std::string_view query = queryOf(target);
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (pair.substr(0, 6) == "token=" && token.matches(pair.substr(6))) return true;
    }
    const auto header = request.find("X-Vlmip-Token");
    if (header != request.end() && token.matches(std::string_view(header->value().data(), header->value().size()))) {
        return true;
    }
    // A request may carry several Cookie fields. Beast keeps fields of the same name next to each
    // other, so the walk can stop at the first field with another name.
    for (auto cookie = request.find(http::field::cookie); cookie != request.end() && cookie->name() == http::field::cookie;
         ++cookie) {
        const std::string_view value = cookieValue(std::string_view(cookie->value().data(), cookie->value().size()), kCookie);
        if (!value.empty() && token.matches(value)) return true;
    }
    return false;
}

bool ApiHandler::isViewUpgrade(const HttpRequest& request)
{
    const std::string_view target(request.target().data(), request.target().size());
    return pathOf(target) == "/api/view" && boost::beast::websocket::is_upgrade(request);
}

HttpResponse ApiHandler::refusal(const HttpRequest& request, int status, const std::string& message)
{
    HttpResponse response = answer(request, static_cast<http::status>(status), "application/json",
                                   "{\"error\": " + jsonString(message) + "}\n");
    // HTTP requires a 405 to name the methods that are allowed.
    if (status == 405) response.set(http::field::allow, "GET, HEAD");
    return response;
}

HttpResponse ApiHandler::handle(const HttpRequest& request)
{
    const std::string_view target(request.target().data(), request.target().size());
    // Comes before every other check, so a client without the token learns nothing about which
    // paths exist or what is wrong with its request.
    if (!isAuthorised(request)) {
        return refusal(request, 403, "this server needs its access token: open the address it printed");
    }
    if (target.size() > ServeLimits::kLargestTarget) {
        return refusal(request, 414, "the target is longer than " + std::to_string(ServeLimits::kLargestTarget) +
                                         " characters");
    }
    if (target.empty() || target.front() != '/') return refusal(request, 400, "the target is not a path");
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        return refusal(request, 405, "only GET and HEAD are answered");
    }
    try {
        return route(request, pathOf(target), queryOf(target));
    } catch (const ApiError& e) {
        return refusal(request, e.getStatus(), e.what());
    } catch (const UsageError& e) {
        return refusal(request, 400, e.what());
    } catch (const com::velorn::RuntimeException& e) {
        // An illegal argument comes from what the client asked for, hence 400; any other library
        // exception counts as the server's own failure, hence 500.
        const bool refused = e.getClassName() == std::string(com::velorn::kIllegalArgumentException);
        return refusal(request, refused ? 400 : 500, oneLine(e.getMessage()));
    } catch (const std::bad_alloc&) {
        return refusal(request, 503, "out of memory");
    }
}

HttpResponse ApiHandler::route(const HttpRequest& request, std::string_view path, std::string_view query)
{
    // Both names of the page become one, so the lookup and the cookie test below need to know only
    // "/index.html".
    if (path == "/" || path == "/index.html") path = "/index.html";
    if (path.substr(0, 5) != "/api/") {
        const PageFile* file = PageFiles::find(path);
        if (file == nullptr) throw ApiError(404, "there is nothing at " + std::string(path));
        HttpResponse response =
            answer(request, http::status::ok, file->contentType,
                   std::string(reinterpret_cast<const char*>(file->bytes), file->size));
        response.set("Content-Security-Policy",
                     "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; frame-ancestors 'none'");
        if (path == "/index.html" && !queryOf(std::string_view(request.target().data(), request.target().size())).empty()) {
            // The address printed carries the token; the page's other requests carry the cookie.
            response.set(http::field::set_cookie,
                         std::string(kCookie) + "=" + token.getText() + "; Path=/; HttpOnly; SameSite=Strict");
        }
        return response;
    }
    const QueryParameters parameters = QueryParameters::parse(query);
    // The token belongs to the request's authorisation and not to the view, so it is named here as
    // a parameter to pass over.
    const std::vector<std::string> ignored = {"token"};
    if (path == "/api/studies") {
        return answer(request, http::status::ok, "application/json", catalog.toJson() + "\n");
    }
    if (path == "/api/frame") {
        const ViewRequest view = ViewRequest::parse(parameters, catalog, ViewRequest::Purpose::frame, ignored);
        // A single frame is asked for, so the background projection of the rest of the turn is not
        // started.
        const ShownFrame frame = FrameMaker::render(view, false);
        const std::vector<std::uint8_t> png = FrameMaker::png(frame);
        return answer(request, http::status::ok, "image/png", std::string(png.begin(), png.end()));
    }
    if (path == "/api/pick") {
        const ViewRequest view = ViewRequest::parse(parameters, catalog, ViewRequest::Purpose::pick, ignored);
        return answer(request, http::status::ok, "application/json", FrameMaker::pick(view) + "\n");
    }
    if (path == "/api/cine") return cine(request, query);
    // Reached only by a plain request: HttpSession takes upgrades of this path aside before it
    // calls handle.
    if (path == "/api/view") throw ApiError(400, "/api/view is the page's WebSocket: it takes an upgrade");
    throw ApiError(404, "there is nothing at " + std::string(path));
}

// Runs the tool's own cine command on the study already loaded: the view's options and an output
// path in a scratch folder are parsed as a command line would be, and the finished file is read
// back whole into the answer. The format is settled before the flag is taken, so an unknown format
// gets its 400 even while another cine runs.
HttpResponse ApiHandler::cine(const HttpRequest& request, std::string_view query)
{
    const QueryParameters parameters = QueryParameters::parse(query);
    const ViewRequest view = ViewRequest::parse(parameters, catalog, ViewRequest::Purpose::cine, {"token"});
    const std::string* formatName = parameters.find("format");
    const CineFormat* format = nullptr;
    for (const CineFormat& f : kCineFormats) {
        if (formatName != nullptr && *formatName == f.name) format = &f;
    }
    if (format == nullptr) {
        throw ApiError(400, "format " + (formatName ? *formatName : std::string("(none)")) +
                                ": expected mp4, webm, gif or dcm");
    }
    // One cine at a time: each uses every processor and the memory of a turn.
    bool idle = false;
    // Only the request that changes the flag from false to true goes on; the others get 503 at
    // once instead of holding a worker while they wait.
    if (!cineRunning.compare_exchange_strong(idle, true)) throw ApiError(503, "another cine is being made; ask again soon");
    // Clears the flag on every way out, exceptions included. It is declared before the scratch
    // folder and so destroyed after it: the folder is gone before the next cine may start.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{cineRunning};

    const ScratchFolder scratch;
    const std::string output = scratch.path + "/cine" + format->ending;
    std::vector<std::string> arguments = view.toolArguments;
    // For mp4 this gives "--video=", the scratch path and "/cine.mp4".
    arguments.push_back(std::string(format->option) + "=" + output);
    // Initialised once, on first use, even when several threads arrive together; afterwards it is
    // only read.
    static const CommandLine parser("vlmip", "", "");
    const CommandSpec command = makeCineCommand();
    const ParsedArguments parsed = parser.parse(command, arguments);
    std::ostringstream out, err;
    CommandContext context{out, err, "vlmip"};
    runCineOf(view.study->getLoaded(), parsed, context);

    std::ifstream file(output, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that would not open has its fail bit set without the end-of-file bit, and becomes a
    // 500 here instead of an empty download.
    if (!file.good() && !file.eof()) throw ApiError(500, "the cine could not be read back");
    HttpResponse response = answer(request, http::status::ok, format->contentType, std::move(bytes));
    response.set(http::field::content_disposition, "attachment; filename=\"study-" +
                                                       std::to_string(view.study->getNumber()) + "-" +
                                                       "cine" +
                                                       format->ending + "\"");
    return response;
}

} // namespace vlmip
