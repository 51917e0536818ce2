// The API of "vlmip serve" answers as the tool does: /api/frame is the PNG "vlmip cine
// --no-annotations" writes for the same options, byte for byte, /api/pick what "vlmip pick
// --json" prints, /api/cine the cine itself; the page and its files come with the token.

#include "ServeTestServer.h"

#include "InProcessVlmip.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace serve_fixtures;
using tool_fixtures::runVlmipInProcess;

// Tests of this class and of the classes derived from it go through one server per suite, started
// before the first test of the suite and deleted after its last. GoogleTest makes a new fixture
// object for each test, so only static members can carry the server from one test to the next.
class ServeApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServeTestServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        // Cleared because the derived suites use the same pointer: it is null between suites until
        // the next SetUpTestSuite sets it.
        server = nullptr;
    }
    static ServeTestServer* server;
};

ServeTestServer* ServeApi::server = nullptr;

// A query and the tool options it stands for.
struct SameSettings {
    // The name becomes the last part of the test's name, so it must be unique in its table and
    // hold only letters, digits and underscores.
    const char* name;
    const char* query;
    std::vector<std::string> options;
};

// GoogleTest finds this operator when it prints a parameter; without it, a failure would show the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const SameSettings& s) { return out << s.name; }

// The tool takes a range of angles where the query takes one. Each range starts at the query's
// angle, so 30:31:1 puts the frame for angle=30 first, in frame-000.png, which is the file the
// test reads.
const SameSettings kSettings[] = {
    {"Default", "angle=0", {"--angles", "0:1:1"}},
    {"TurnedAndSized", "angle=30&width=200&height=150", {"--angles", "30:31:1", "--size", "200x150"}},
    {"BeyondOneTurn", "angle=-100", {"--angles", "-100:-99:1"}},
    {"MinimumSlab", "angle=45&mode=minip&slab=20", {"--angles", "45:46:1", "--mode", "minip", "--slab", "20"}},
    {"AverageOffsetSlab", "angle=200&mode=aip&slab=30&slab_offset=-8",
     {"--angles", "200:201:1", "--mode", "aip", "--slab", "30", "--slab-offset", "-8"}},
    {"ZoomPanFlip", "angle=10&zoom=2&pan=12,-7&flip=1", {"--angles", "10:11:1", "--zoom", "2", "--pan", "12,-7", "--flip"}},
    {"OtherAxisCropped", "angle=60&axis=left-right&crop=10:80,0:95,5:50",
     {"--angles", "60:61:1", "--axis", "left-right", "--crop", "10:80,0:95,5:50"}},
    {"PresetNearest", "angle=90&preset=bone&sampling=nearest",
     {"--angles", "90:91:1", "--preset", "bone", "--sampling", "nearest"}},
    {"WindowLevel", "angle=135&window=300&level=120", {"--angles", "135:136:1", "--window", "300", "--level", "120"}},
    {"MillimetreCrop", "angle=20&crop_mm=-60:60,-80:80,-100:100",
     {"--angles", "20:21:1", "--crop-mm", "-60:60,-80:80,-100:100"}},
};

// WithParamInterface adds GetParam to a class that already is a Test, which lets the parameterised
// tests inherit the server handling of ServeApi.
class ServeFrames : public ServeApi, public ::testing::WithParamInterface<SameSettings> {};

TEST_P(ServeFrames, AreTheFramesTheToolWrites)
{
    const SameSettings& s = GetParam();
    const HttpReply reply = server->get(std::string("/api/frame?") + s.query);
    // Stops here on an error, since the body is then a message to print and not an image to
    // compare.
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "image/png");

    io_fixtures::TemporaryFolder frames;
    std::vector<std::string> arguments = {"cine", server->study(), "--frames", frames.path(), "--no-annotations"};
    arguments.insert(arguments.end(), s.options.begin(), s.options.end());
    const auto tool = runVlmipInProcess(arguments);
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const std::vector<char> written = io_fixtures::readBytes(frames.file("frame-000.png"));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both PNGs as text when they
    // differ.
    EXPECT_TRUE(std::string(written.begin(), written.end()) == reply.body) << "the frame differs from the tool's";
}

INSTANTIATE_TEST_SUITE_P(Settings, ServeFrames, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

struct SamePick {
    const char* name;
    const char* query;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const SamePick& s) { return out << s.name; }

// Where a query gives no width and height, the point is in the default 512 x 512 viewport.
// AverageSized sets 128 x 96 and asks at 50.5,40, so a pick also takes fractions of a pixel.
const SamePick kPicks[] = {
    {"Aorta", "angle=30&x=256&y=200", {"--angle", "30", "--at", "256,200"}},
    {"OffTheVolume", "angle=0&x=3&y=3", {"--angle", "0", "--at", "3,3"}},
    {"MinimumSlabFlipped", "angle=70&x=120&y=300&mode=minip&slab=16&flip=1",
     {"--angle", "70", "--at", "120,300", "--mode", "minip", "--slab", "16", "--flip"}},
    {"AverageSized", "angle=300&x=50.5&y=40&mode=aip&width=128&height=96",
     {"--angle", "300", "--at", "50.5,40", "--mode", "aip", "--size", "128x96"}},
};

class ServePicks : public ServeApi, public ::testing::WithParamInterface<SamePick> {};

TEST_P(ServePicks, AreWhatPickJsonPrints)
{
    const SamePick& s = GetParam();
    const HttpReply reply = server->get(std::string("/api/pick?") + s.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    std::vector<std::string> arguments = {"pick", server->study(), "--json"};
    arguments.insert(arguments.end(), s.options.begin(), s.options.end());
    const auto tool = runVlmipInProcess(arguments);
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    // The whole output is compared, including the spaces and the line end, so a change to the
    // tool's JSON must reach the server too.
    EXPECT_EQ(reply.body, tool.out);
}

INSTANTIATE_TEST_SUITE_P(Points, ServePicks, ::testing::ValuesIn(kPicks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServeApi, StudiesListNumberDescriptionDimensionsAndSpacing)
{
    const HttpReply reply = server->get("/api/studies");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    // The expected text pins the order of the keys and the digits of the numbers.
    // 3.3333332538604736 is 10/3 rounded to a float and then written with the precision of a
    // double. The study's path is put in as it stands, so it must hold nothing that JSON escapes.
    EXPECT_EQ(reply.body, "{\"studies\": [{\"number\": 1, \"description\": \"" + server->study() +
                              " (CT)\", \"modality\": \"CT\", \"dimensions\": [96, 96, 64], \"spacing\": "
                              "[3.3333332538604736, 3.3333332538604736, 6], \"series\": null, \"window\": null}]}\n");
}

TEST_F(ServeApi, CineDownloadsAreTheToolsOutputs)
{
    // A format is recognised by the bytes magic at offset at: in MP4 the box type ftyp follows a
    // size of 4 bytes, in DICOM the letters DICM follow a preamble of 128 bytes.
    struct Case {
        const char* format;
        std::string magic;
        std::size_t at;
        const char* contentType;
    };
    const Case cases[] = {
        {"gif", "GIF89a", 0, "image/gif"},
        {"mp4", "ftyp", 4, "video/mp4"},
        {"webm", "\x1a\x45\xdf\xa3", 0, "video/webm"},
        {"dcm", "DICM", 128, "application/dicom"},
    };
    for (const Case& c : cases) {
        const HttpReply reply = server->get(std::string("/api/cine?format=") + c.format + "&angles=0:360:60&width=96&height=96");
        ASSERT_EQ(reply.status, 200) << c.format << ": " << reply.body;
        EXPECT_EQ(reply.contentType, c.contentType);
        // An assertion, because substr throws when it starts beyond the end of a body that is too
        // short.
        ASSERT_GT(reply.body.size(), c.at + c.magic.size()) << c.format;
        EXPECT_EQ(reply.body.substr(c.at, c.magic.size()), c.magic) << c.format;
    }
    // The GIF is the tool's, byte for byte.
    io_fixtures::TemporaryFolder out;
    // The mode is set on both sides, so this also shows that the projection settings reach a cine
    // and not only its angles and size.
    const auto tool = runVlmipInProcess({"cine", server->study(), "--gif", out.file("a.gif"), "--angles", "0:360:60",
                                         "--size", "96x96", "--mode", "minip"});
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const std::vector<char> gif = io_fixtures::readBytes(out.file("a.gif"));
    const HttpReply reply = server->get("/api/cine?format=gif&angles=0:360:60&width=96&height=96&mode=minip");
    EXPECT_TRUE(std::string(gif.begin(), gif.end()) == reply.body);
}

TEST_F(ServeApi, ThePageSetsTheTokenAsACookieThatTheOtherRequestsMayCarry)
{
    const HttpReply page = server->get("/?token=" + server->token(), false);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<script type=\"module\" src=\"app.js\">"), std::string::npos);
    // HttpOnly keeps the cookie from the page's scripts, SameSite=Strict keeps browsers from
    // sending it with requests that come from other sites, and Path=/ makes it cover the files and
    // the API alike.
    EXPECT_EQ(page.setCookie, "vlmip_token=" + server->token() + "; Path=/; HttpOnly; SameSite=Strict");
    for (const char* file : {"/app.js", "/viewer.js", "/overlay.js", "/style.css", "/api/studies"}) {
        // Written out by hand so that the cookie is the only place that holds the token. It stands
        // second, after a=b, so the server has to look past the first cookie.
        const HttpReply reply = server->exchange(std::string("GET ") + file + " HTTP/1.1\r\nHost: x\r\nCookie: a=b; " +
                                                 "vlmip_token=" + server->token() + "\r\n\r\n");
        EXPECT_EQ(reply.status, 200) << file;
    }
    EXPECT_EQ(server->get("/app.js").contentType, "text/javascript; charset=utf-8");
}

TEST_F(ServeApi, TheViewSendsFramesAndPicksOfTheSameSettings)
{
    ViewClient view(*server);
    view.sendText("frame seq=7&quality=still&angle=30&mode=minip&slab=20");
    bool binary = false;
    const std::string frame = view.receive(&binary);
    ASSERT_TRUE(binary);
    const std::string header = ViewClient::headerOf(frame);
    EXPECT_NE(header.find("\"seq\": 7, \"format\": \"png\", \"angle\": 30, \"width\": 512, \"height\": 512"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("\"labels\": {\"left\": "), std::string::npos) << header;
    // The message gives no size and gets the same 512 x 512 default as the HTTP request, so a
    // still frame and /api/frame must agree to the byte.
    EXPECT_EQ(ViewClient::imageOf(frame), server->get("/api/frame?angle=30&mode=minip&slab=20").body);

    view.sendText("frame seq=8&quality=drag&angle=31");
    const std::string dragged = view.receive(&binary);
    ASSERT_TRUE(binary);
    EXPECT_NE(ViewClient::headerOf(dragged).find("\"format\": \"jpeg\""), std::string::npos);
    EXPECT_EQ(ViewClient::imageOf(dragged).substr(0, 3), "\xff\xd8\xff"); // a JPEG

    // Names no mode and is compared with an HTTP pick that names none: the minip and slab of frame
    // 7 on this connection must not carry over to later messages.
    view.sendText("pick seq=9&angle=30&x=256&y=200");
    const std::string pick = view.receive(&binary);
    EXPECT_FALSE(binary);
    std::string json = server->get("/api/pick?angle=30&x=256&y=200").body;
    // The HTTP answer ends its line; inside the view's message the same JSON stands without that
    // line end.
    json.pop_back();
    EXPECT_EQ(pick, "{\"type\": \"pick\", \"seq\": 9, \"pick\": " + json + "}");
}

} // namespace
