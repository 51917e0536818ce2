// Bad requests to "vlmip serve" get an error of their own and change nothing: a refused
// parameter gets 400 with the tool's one-line message, a request beyond the server's limits its
// 4xx, a malformed request or WebSocket message closes that connection only, and the server
// goes on serving everyone else.

// GCC 12 under the sanitizers takes an optional of Beast's response parser (the content length)
// for uninitialized where it is set; a false positive in Boost's header, as in ServeTestServer.cpp.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ServeTestServer.h"

#include <serve/AccessToken.h>
#include <serve/QueryParameters.h>
#include <serve/RateLimiter.h>
#include <serve/ServeLimits.h>
#include <serve/ViewMessage.h>

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace serve_fixtures;

// The tests of a suite share one server, so whatever a bad request did to it would also meet the
// tests that run after it. Tests here must therefore not count on a server that nobody has asked
// before.
class ServeSafety : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServeTestServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static ServeTestServer* server;
};

ServeTestServer* ServeSafety::server = nullptr;

// The text in error is only the beginning of the expected message. The test compares it as a
// prefix, so an entry may stop early, as "--angle 100001: " does, where the rest of the wording is
// not pinned.
struct BadRequest {
    const char* name;
    std::string target;
    int status;
    std::string error; // the message of {"error": ...}
};

// Prints an entry by its name alone, which keeps the targets of thousands of characters out of the
// test output.
std::ostream& operator<<(std::ostream& out, const BadRequest& r) { return out << r.name; }

// Messages about a setting name the tool's option and not the query parameter: width=0 is reported
// as --size 0x512, with the default height filled in, and slab_offset as --slab-offset. Some
// entries break two rules and so pin which check comes first: the mode of 3000 letters is unknown
// too, yet the answer is 414 for the length of the target.
const BadRequest kBadRequests[] = {
    {"UnknownMode", "/api/frame?mode=foo", 400, "--mode foo: expected mip, minip, aip, mida, lmip or depth"},
    {"DepthFrame", "/api/frame?mode=depth", 400, "mode depth: the server's frames are grey; its colours come in a cine"},
    {"FractionalAngle", "/api/frame?angle=1.5", 400, "--angle 1.5: not a whole number"},
    {"NotANumberAngle", "/api/frame?angle=nan", 400, "--angle nan: not a whole number"},
    {"AngleBeyondRange", "/api/pick?angle=100001&x=1&y=1", 400, "--angle 100001: "},
    {"NoWidth", "/api/frame?width=0", 400, "--size 0x512: "},
    {"FrameTooLarge", "/api/frame?width=5000&height=10", 400, "a frame of 5000 x 10 pixels: the server draws at most 4096 x 4096"},
    {"ZoomBeyondRange", "/api/frame?zoom=9", 400, "--zoom 9: the zoom must lie between 0.25 and 4"},
    {"InfiniteZoom", "/api/frame?zoom=inf", 400, "--zoom inf: "},
    {"NegativeSlab", "/api/frame?slab=-1", 400, "--slab -1: the slab thickness must be greater than 0 mm"},
    {"OffsetWithoutSlab", "/api/frame?slab_offset=5", 400, "--slab-offset only applies with --slab MM"},
    {"CropOutside", "/api/frame?crop=900:901,0:1,0:1", 400, "--crop 900:901,0:1,0:1: the box lies outside the volume"},
    {"EmptyCrop", "/api/frame?crop=9:1,0:1,0:1", 400, "--crop 9:1,0:1,0:1: the box is empty along x"},
    {"WindowWithoutLevel", "/api/frame?window=100", 400, "--window needs --level L"},
    {"ZeroWindow", "/api/frame?window=0&level=1", 400, "--window 0: the window width must be greater than 0"},
    {"PresetAndWindow", "/api/frame?window=10&level=1&preset=bone", 400, "give either --preset or --window and --level, not both"},
    {"UnknownPreset", "/api/frame?preset=sunset", 400, "--preset sunset: expected one of"},
    {"UnknownAxis", "/api/frame?axis=up", 400, "--axis up: expected head-foot, anterior-posterior or left-right"},
    {"BadPan", "/api/frame?pan=1", 400, "--pan 1: "},
    {"BadFlip", "/api/frame?flip=maybe", 400, "flip maybe: expected 1 (upside down) or 0"},
    {"UnknownSampling", "/api/frame?sampling=cubic", 400, "--sampling cubic: expected linear or nearest"},
    {"NoSuchStudy", "/api/frame?study=2", 404, "there is no study 2 (the studies are 1 to 1)"},
    {"StudyNotANumber", "/api/frame?study=one", 400, "study one: not a whole number"},
    {"UnknownParameter", "/api/frame?colour=hot", 400, "unknown parameter colour (a frame takes study, angle,"},
    {"PickParameterOfAFrame", "/api/frame?x=1", 400, "the parameter x is not for a frame"},
    {"CineParameterOfAFrame", "/api/frame?angles=0:10:1", 400, "the parameter angles is not for a frame"},
    {"GivenTwice", "/api/frame?angle=1&angle=2", 400, "the query parameter angle is given twice"},
    {"MalformedEscape", "/api/frame?angle=%zz", 400, "the query holds a malformed escape"},
    {"ControlCharacter", "/api/frame?mode=mip%00", 400, "the query holds a control character"},
    {"NameWithoutValue", "/api/frame?flip", 400, "the query parameter flip has no value"},
    {"PickWithoutPoint", "/api/pick?angle=0", 400, "a pick needs x and y"},
    {"PickOutsideViewport", "/api/pick?x=600&y=1", 400, "--at 600,1: the point lies outside the 512 x 512 viewport"},
    {"PickNotFinite", "/api/pick?x=nan&y=1", 400, "--at nan,1: "},
    {"CineWithoutFormat", "/api/cine", 400, "format (none): expected mp4, webm, gif or dcm"},
    {"CineUnknownFormat", "/api/cine?format=avi", 400, "format avi: expected mp4, webm, gif or dcm"},
    {"CineBadAngles", "/api/cine?format=gif&angles=0:10:0", 400, "--angles 0:10:0: "},
    {"CineAngleOfAFrame", "/api/cine?format=gif&angle=3", 400, "the parameter angle is not for a cine"},
    {"ViewWithoutUpgrade", "/api/view", 400, "/api/view is the page's WebSocket: it takes an upgrade"},
    {"NothingThere", "/favicon.ico", 404, "there is nothing at /favicon.ico"},
    {"NoApiThere", "/api/volume?path=/etc/passwd", 404, "there is nothing at /api/volume"},
    {"PathOutsideThePage", "/../../etc/passwd", 404, "there is nothing at /../../etc/passwd"},
    {"TooManyParameters", "/api/frame?" + [] {
         // Builds a0=1& to a32=1&, 33 parameters and so one more than the limit. The names differ,
         // so none is given twice, but all are unknown: the expected message requires the count to
         // be checked before the names.
         std::string q;
         for (int i = 0; i < 33; ++i) q += "a" + std::to_string(i) + "=1&";
         return q;
     }(), 400, "the query has more than 32 parameters"},
    {"LongTarget", "/api/frame?mode=" + std::string(3000, 'm'), 414, "the target is longer than 2048 characters"},
};

class ServeBadRequests : public ServeSafety, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(ServeBadRequests, GetTheirErrorAndLeaveTheFramesAsTheyWere)
{
    const BadRequest& r = GetParam();
    // The same small frame is drawn before and after the bad request. Equal bytes show that no
    // refused setting stayed behind in the view the server draws from.
    const std::string before = server->get("/api/frame?angle=40&width=64&height=64").body;
    const HttpReply reply = server->get(r.target);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    // Searching backwards from position 0 can only match at position 0, so this asks whether the
    // body starts with the expected text.
    EXPECT_EQ(reply.body.rfind("{\"error\": \"" + r.error, 0), 0u) << reply.body;
    // The first line end must be the last character, which rules out a message of several lines.
    EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << "one line";
    EXPECT_EQ(server->get("/api/frame?angle=40&width=64&height=64").body, before);
}

INSTANTIATE_TEST_SUITE_P(Table, ServeBadRequests, ::testing::ValuesIn(kBadRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServeSafety, EveryRequestWithoutTheTokenIsRefused)
{
    // As long as the real token, so a check of the length alone would not refuse it.
    const std::string wrong(server->token().size(), '0');
    // Holds pages, files, API calls, the WebSocket's address and a target that does not exist. The
    // last must get 403 like the others and not 404, so without the token nobody learns which
    // targets exist.
    for (const std::string target : {"/", "/index.html", "/app.js", "/api/studies", "/api/frame", "/api/pick?x=1&y=1",
                                     "/api/cine?format=gif", "/api/view", "/nothing"}) {
        // Four ways to lack the token: none at all, a wrong one in the query, a wrong one in the
        // cookie, and in the header the right one with a character added. The query form joins
        // with & where the target already has a question mark, so that the token stays a parameter
        // of its own.
        for (const std::string& request :
             {"GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n",
              "GET " + target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + wrong +
                  " HTTP/1.1\r\nHost: x\r\n\r\n",
              "GET " + target + " HTTP/1.1\r\nHost: x\r\nCookie: vlmip_token=" + wrong + "\r\n\r\n",
              "GET " + target + " HTTP/1.1\r\nHost: x\r\nX-Vlmip-Token: " + server->token() + "0\r\n\r\n"}) {
            const HttpReply reply = server->exchange(request);
            EXPECT_EQ(reply.status, 403) << request;
            EXPECT_NE(reply.body.find("access token"), std::string::npos);
        }
    }
    // Here the client connects without the token. The upgrade is refused, so the constructor
    // itself throws and there is never a view to send to.
    EXPECT_THROW(ViewClient(*server, false), boost::system::system_error);
}

TEST_F(ServeSafety, TheTokenIsRandomAndComparedWhole)
{
    const vlmip::AccessToken a = vlmip::AccessToken::generate(), b = vlmip::AccessToken::generate();
    // 64 hexadecimal digits of 4 bits each have room for 256 bits.
    EXPECT_EQ(a.getText().size(), 64u);
    EXPECT_EQ(a.getText().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.getText(), b.getText());
    EXPECT_TRUE(a.matches(a.getText()));
    // The first 63 characters and the token with a 0 added share their whole common length with
    // the token, so a comparison that stops at the shorter text would accept them. The last entry
    // has the right length and holds only zero bytes, which a comparison as C strings would take
    // for an empty text.
    for (const std::string& other : {std::string(), a.getText().substr(0, 63), a.getText() + "0", b.getText(),
                                     std::string(64, '\0')}) {
        EXPECT_FALSE(a.matches(other)) << other;
    }
    // A token made from an empty text matches nothing, not even another empty text, so equality
    // alone is not enough.
    EXPECT_FALSE(vlmip::AccessToken("").matches(""));
}

// The bytes are sent as they stand, without an HTTP library that would correct or reject them,
// except that the word TOKEN is replaced by the server's token.
struct MalformedRequest {
    const char* name;
    std::string bytes;
    int status; // 0: closed without an answer
};

std::ostream& operator<<(std::ostream& out, const MalformedRequest& r) { return out << r.name; }

// HugeHeader and HugeBody carry no token and still expect 431 and 413, so the limits on size apply
// before the token is checked. Post, Delete and AbsoluteTarget carry it, because otherwise they
// could be refused for the missing token and not for the method or the form of the target.
const MalformedRequest kMalformed[] = {
    {"Garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n", 400},
    {"NoVersion", "GET /\r\n\r\n", 400},
    {"BadHeaderLine", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
    {"HugeHeader", "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(10000, 'p') + "\r\n\r\n", 431},
    {"HugeBody", "GET /api/studies HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413},
    {"Post", "POST /api/frame HTTP/1.1\r\nHost: x\r\nX-Vlmip-Token: TOKEN\r\nContent-Length: 2\r\n\r\nhi", 405},
    {"Delete", "DELETE /api/studies HTTP/1.1\r\nHost: x\r\nX-Vlmip-Token: TOKEN\r\n\r\n", 405},
    {"AbsoluteTarget", "GET http://elsewhere/api/studies HTTP/1.1\r\nHost: x\r\nX-Vlmip-Token: TOKEN\r\n\r\n", 400},
};

class ServeMalformedRequests : public ServeSafety, public ::testing::WithParamInterface<MalformedRequest> {};

TEST_P(ServeMalformedRequests, CloseThatConnectionOnlyOrGetTheirStatus)
{
    const MalformedRequest& r = GetParam();
    std::string bytes = r.bytes;
    // Each search starts again from the beginning, so the loop ends only because the token does
    // not contain the word TOKEN itself; generated tokens consist of the digits 0 to 9 and the
    // letters a to f. The 5 is the length of the word replaced.
    for (std::size_t at = bytes.find("TOKEN"); at != std::string::npos; at = bytes.find("TOKEN")) {
        bytes.replace(at, 5, server->token());
    }
    const HttpReply reply = server->exchange(bytes);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    // Of the statuses in the table this leaves 431 and 413, after which the connection must be
    // closed. For 400 and 405 the test leaves open whether it is.
    if (r.status != 405 && r.status != 400) {
        EXPECT_TRUE(reply.closed);
    }
    EXPECT_EQ(server->get("/api/studies").status, 200) << "the server goes on serving";
}

INSTANTIATE_TEST_SUITE_P(Table, ServeMalformedRequests, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// A complete request without a body. HTTP/1.1 keeps the connection open unless told otherwise, so
// several of these can be written one after another on one socket, and the blank line tells the
// server where each ends.
std::string studiesRequest(const std::string& token)
{
    return "GET /api/studies HTTP/1.1\r\nHost: x\r\nX-Vlmip-Token: " + token + "\r\n\r\n";
}

// Statuses of the answers in what a connection received, in order.
std::vector<int> statusesIn(const std::string& all)
{
    std::vector<int> statuses;
    // Finds answers by their status line and does not parse them, which works as long as no body
    // contains "HTTP/1.1 " itself.
    for (std::size_t at = all.find("HTTP/1.1 "); at != std::string::npos; at = all.find("HTTP/1.1 ", at + 1)) {
        // "HTTP/1.1 " has 9 characters, so in "HTTP/1.1 429" the three digits of the status start
        // at at + 9.
        statuses.push_back(std::stoi(all.substr(at + 9, 3)));
    }
    return statuses;
}

// Reads what the server sends until it ends the connection: error says how (eof for a close
// that lost nothing, connection_reset for one that may have).
std::string readToTheEnd(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error)
{
    std::string all;
    char chunk[65536];
    // The error must be clear on entry, or nothing is read at all. The end of the connection
    // counts as an error too and is what ends the loop.
    while (!error) {
        const std::size_t n = socket.read_some(boost::asio::buffer(chunk), error);
        // The read that fails reports 0 bytes, so appending before the error is looked at adds
        // nothing.
        all.append(chunk, n);
    }
    return all;
}

// The server's clock stands still here (ServeTestServer): requests written all at once, or
// slowly under a sanitizer, find the same bucket, so exactly the burst is answered, then one
// 429. The server drains what the client sent beyond it before it closes, so that the close
// does not reset the connection, which would erase answers the client had not read yet.
TEST_F(ServeSafety, ARequestBeyondTheRateOfItsConnectionGets429AndTheConnectionCloses)
{
    std::string requests;
    // 20 more than the burst: with the clock standing still, one of them gets the 429 and the
    // other 19 get no answer.
    const int count = static_cast<int>(vlmip::ServeLimits::kRequestBurst) + 20;
    for (int i = 0; i < count; ++i) requests += studiesRequest(server->token());
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    // Everything is written before the first answer is read, so the server finds the requests
    // queued on one connection and the client never slows down to its pace.
    boost::asio::write(socket, boost::asio::buffer(requests));
    boost::system::error_code error;
    const std::vector<int> statuses = statusesIn(readToTheEnd(socket, error));
    std::size_t answered = 0, limited = 0;
    // The conditional chooses the counter that the 1 is added to, so any status other than 429
    // counts as answered.
    for (const int status : statuses) (status == 429 ? limited : answered) += 1;
    EXPECT_GE(answered, static_cast<std::size_t>(vlmip::ServeLimits::kRequestBurst));
    EXPECT_LT(answered, static_cast<std::size_t>(count));
    EXPECT_EQ(answered, static_cast<std::size_t>(vlmip::ServeLimits::kRequestBurst));
    EXPECT_EQ(limited, 1u);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), 429) << "the 429 is the last answer";
    EXPECT_EQ(error, boost::asio::error::eof) << error.message();
    // Goes to the same server after the limited connection has ended: the limit holds for that
    // connection and not for the server.
    EXPECT_EQ(server->get("/api/studies").status, 200);
}

// One request at a time on one connection: the burst, then as many more as the clock has
// refilled (50 a second: 5 in 100 ms), then 429.
TEST_F(ServeSafety, TheRateOfAConnectionRefillsAsItsClockGoesOn)
{
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    // Belongs to the connection and not to one request: a read may take in more bytes than its
    // response needs, and the next read has to find them here.
    boost::beast::flat_buffer buffer;
    const auto ask = [&] {
        boost::asio::write(socket, boost::asio::buffer(studiesRequest(server->token())));
        // New for each answer, so that no header or body of the answer before is left in it.
        boost::beast::http::response<boost::beast::http::string_body> response;
        boost::beast::http::read(socket, buffer, response);
        return response.result_int();
    };
    const int burst = static_cast<int>(vlmip::ServeLimits::kRequestBurst);
    // An assertion, because a refusal within the burst ends the connection and the reads after it
    // would throw.
    for (int i = 0; i < burst; ++i) ASSERT_EQ(ask(), 200u) << "request " << i + 1 << " of the burst";
    // The clock belongs to the server that the suite shares and stays 100 ms ahead for the tests
    // that follow. They only need it to stand still while they run.
    server->advanceClock(std::chrono::milliseconds(100));
    // 100 ms are a tenth of a second, so a tenth of the rate per second has come back.
    const int refilled = static_cast<int>(vlmip::ServeLimits::kRequestsPerSecond / 10);
    for (int i = 0; i < refilled; ++i) EXPECT_EQ(ask(), 200u) << "refilled request " << i + 1;
    EXPECT_EQ(ask(), 429u);
    boost::system::error_code error;
    // Nothing may follow the 429 but the end of the connection.
    EXPECT_EQ(readToTheEnd(socket, error), "");
    EXPECT_EQ(error, boost::asio::error::eof) << error.message();
}

TEST_F(ServeSafety, ARefusedParameterOfTheViewGetsAnErrorAndTheViewGoesOn)
{
    ViewClient view(*server);
    // In these messages the form is right and only a value is refused, which gets an answer and
    // leaves the connection open. The third gives only a width, and the error shows it with the
    // default height, as over HTTP.
    for (const auto& [message, error] : std::vector<std::pair<std::string, std::string>>{
             {"frame seq=1&mode=foo", "--mode foo: expected mip, minip, aip, mida, lmip or depth"},
             {"frame seq=2&angle=inf", "--angle inf: not a whole number"},
             {"frame seq=3&width=99999", "--size 99999x512: "},
             {"pick seq=4&x=1", "a pick needs x and y"},
             {"frame seq=5&study=7", "there is no study 7"},
         }) {
        view.sendText(message);
        const std::string reply = view.receive();
        // Takes the one character after "seq=", so the numbers in this list must have a single
        // digit.
        const std::string seq = message.substr(message.find("seq=") + 4, 1);
        // The error repeats the seq of its message, which tells the client which of its requests
        // was refused.
        EXPECT_EQ(reply.rfind("{\"type\": \"error\", \"seq\": " + seq + ", \"error\": \"" + error, 0), 0u) << reply;
    }
    // Sent on the same connection after five refusals. Frames come as binary messages and errors
    // as text, so binary alone shows that this one was drawn.
    view.sendText("frame seq=6&width=64&height=64");
    bool binary = false;
    view.receive(&binary);
    EXPECT_TRUE(binary);
}

TEST_F(ServeSafety, AMalformedViewMessageClosesThatViewOnly)
{
    // Unlike a refused value, these break the form of a message: its kind, its seq, its quality,
    // its query syntax or its length. The view is then closed without an error message, since the
    // very first receive has to throw.
    const std::vector<std::pair<const char*, std::string>> malformed = {
        {"binary", std::string("\x00\x01\x02", 3)},
        {"unknown kind", "render seq=1"},
        {"no seq", "frame angle=3"},
        {"seq not a number", "frame seq=-1"},
        {"bad quality", "frame seq=1&quality=best"},
        {"malformed query", "frame seq=1&angle=%"},
        {"too long", "frame seq=1&mode=" + std::string(vlmip::ServeLimits::kLargestMessage, 'x')},
    };
    // Stays connected through the whole loop and asks for a frame after each closing, which shows
    // that only the view that sent the malformed message was closed.
    ViewClient bystander(*server);
    for (const auto& [name, message] : malformed) {
        ViewClient view(*server);
        // The leading zero byte marks the one entry that goes out as a binary message; all others
        // start with a letter.
        if (message[0] == '\0') view.sendBinary(message);
        else view.sendText(message);
        EXPECT_THROW(view.receive(), boost::system::system_error) << name;
        bystander.sendText("frame seq=1&width=32&height=32");
        bool binary = false;
        bystander.receive(&binary);
        EXPECT_TRUE(binary) << "after " << name;
    }
}

// With the server's clock standing still, the view answers every message of its burst (the last
// a frame, which waits for no pick) and is closed at the first beyond it.
TEST_F(ServeSafety, AViewBeyondTheMessageRateIsClosed)
{
    ViewClient view(*server);
    const std::size_t burst = static_cast<std::size_t>(vlmip::ServeLimits::kMessageBurst);
    // Sends one message fewer than the burst, and the frame below is the last that still fits.
    // With a burst of 3 these would be the picks 0 and 1, then the frame.
    for (std::size_t sent = 0; sent + 1 < burst; ++sent) view.sendText("pick seq=" + std::to_string(sent) + "&x=1&y=1");
    view.sendText("frame seq=9999&width=32&height=32");
    // Picks are answered as text and the frame as binary, so the loop below skips whatever pick
    // answers arrive before the frame.
    bool binary = false;
    while (!binary) view.receive(&binary);
    view.sendText("pick seq=10000&x=1&y=1");
    // Answers to earlier picks may still be on their way, so one receive might succeed. Reading on
    // until it throws passes over them and ends when the server closes the view.
    EXPECT_THROW(for (;;) view.receive(), boost::system::system_error);
}

TEST(ServeParts, QueryParametersDecodeAndRefuseWhatIsMalformed)
{
    // Covers + as a space, an escaped comma, an empty part between two &, an empty value and an
    // escaped equals sign. The %3d stays part of the value of d, so the text is split before it is
    // decoded.
    const vlmip::QueryParameters p = vlmip::QueryParameters::parse("a=1&b=x+y%2Cz&&c=&d=%3d");
    // Four and not five: the empty part in && is skipped.
    ASSERT_EQ(p.getEntries().size(), 4u);
    EXPECT_EQ(*p.find("b"), "x y,z");
    EXPECT_EQ(*p.find("c"), "");
    EXPECT_EQ(*p.find("d"), "=");
    // A missing parameter gives a null pointer, while c= above gives a pointer to an empty text,
    // so callers can tell the two apart and must check before they dereference.
    EXPECT_EQ(p.find("e"), nullptr);
    // In order: no equals sign, no name, three broken escapes, a name given twice, and two escapes
    // that are well formed but decode to control characters, a line feed and a delete.
    for (const char* bad : {"a", "=1", "a=%", "a=%4", "a=%g0", "a=1&a=2", "a=%0a", "a=%7f"}) {
        EXPECT_THROW(vlmip::QueryParameters::parse(bad), std::runtime_error) << bad;
    }
}

TEST(ServeParts, RateLimiterSpendsItsBurstAndRefillsAtItsRate)
{
    // Refills 10 a second and holds at most 3.
    vlmip::RateLimiter limiter(10.0, 3.0);
    // Time is passed in and never waited for, so the test does not depend on how fast it runs.
    // However long the limiter has been filling before t, only three takes succeed at t, because
    // the burst caps what it holds.
    const auto t = vlmip::RateLimiter::Clock::now() + std::chrono::seconds(1);
    EXPECT_TRUE(limiter.take(t));
    EXPECT_TRUE(limiter.take(t));
    EXPECT_TRUE(limiter.take(t));
    EXPECT_FALSE(limiter.take(t));
    // 100 ms at 10 a second bring back exactly one, which this take spends; the next take at the
    // same time finds nothing.
    EXPECT_TRUE(limiter.take(t + std::chrono::milliseconds(100)));
    EXPECT_FALSE(limiter.take(t + std::chrono::milliseconds(100)));
    EXPECT_FALSE(limiter.take(t - std::chrono::seconds(1))) << "a clock going back adds nothing";
}

} // namespace
