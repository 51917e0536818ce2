/*
 * Translates a query into command-line arguments and lets the command-line parsers check the
 * values. A table decides which names are allowed for a frame, a pick or a cine, and names without
 * an option of their own are combined or converted by hand. The resulting arguments are then
 * parsed into view, projection and window settings, except for a cine, which stops after the
 * translation. Refusals by those parsers leave as ApiError 400 with their text unchanged.
 */
#include "ViewRequest.h"
#include "ApiError.h"
#include "ServeLimits.h"
#include "StudyCatalog.h"

#include "../OptionValues.h"
#include "../UsageError.h"

#include <algorithm>

namespace vlmip {

namespace {

// Bits that can be combined: all is 1 + 2 + 4, so a new purpose needs its own bit and a larger
// all.
enum Use : unsigned { frame = 1, pick = 2, cine = 4, all = 7 };

// One row of the table below. A name missing from the table is refused as unknown, so a new
// parameter needs a row even when its option is null.
struct Parameter {
    const char* name;
    const char* option; // null: handled here
    unsigned uses;
};

// The query's names and the tool's options they stand for.
constexpr Parameter kParameters[] = {
    {"study", nullptr, all},
    {"angle", "--angle", frame | pick},
    {"width", nullptr, all},
    {"height", nullptr, all},
    {"mode", "--mode", all},
    {"slab", "--slab", all},
    {"slab_offset", "--slab-offset", all},
    {"sampling", "--sampling", all},
    {"crop", "--crop", all},
    {"crop_mm", "--crop-mm", all},
    {"window", "--window", all},
    {"level", "--level", all},
    {"preset", "--preset", all},
    {"zoom", "--zoom", all},
    {"pan", "--pan", all},
    {"flip", nullptr, all},
    {"axis", "--axis", all},
    {"x", nullptr, pick},
    {"y", nullptr, pick},
    {"angles", "--angles", cine},
    {"fps", "--fps", cine},
    {"format", nullptr, cine},
};

unsigned useOf(ViewRequest::Purpose purpose)
{
    switch (purpose) {
    case ViewRequest::Purpose::pick: return pick;
    case ViewRequest::Purpose::cine: return cine;
    case ViewRequest::Purpose::frame: break;
    }
    return frame;
}

const char* purposeName(ViewRequest::Purpose purpose)
{
    switch (purpose) {
    case ViewRequest::Purpose::pick: return "a pick";
    case ViewRequest::Purpose::cine: return "a cine";
    case ViewRequest::Purpose::frame: break;
    }
    return "a frame";
}

// Lists the names in table order for the error messages, so the help a client gets follows the
// table by itself.
std::string namesFor(unsigned use)
{
    std::string names;
    for (const Parameter& p : kParameters) {
        if (p.uses & use) names += std::string(names.empty() ? "" : ", ") + p.name;
    }
    return names;
}

const Parameter* findParameter(const std::string& name)
{
    for (const Parameter& p : kParameters) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

std::string given(const QueryParameters& query, const char* name)
{
    const std::string* value = query.find(name);
    return value ? *value : std::string();
}

// Checks the names of the query and builds the argument list; the values are mostly left for the
// parsers to judge. Entries with an option come first in the query's order, then the combined
// ones: --size, --flip and --at.
std::vector<std::string> toolArgumentsOf(const QueryParameters& query, ViewRequest::Purpose purpose,
                                         const std::vector<std::string>& ignored)
{
    const unsigned use = useOf(purpose);
    std::vector<std::string> arguments;
    for (const auto& [name, value] : query.getEntries()) {
        if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) continue;
        const Parameter* p = findParameter(name);
        if (p == nullptr) {
            throw ApiError(400, "unknown parameter " + name + " (" + purposeName(purpose) + " takes " + namesFor(use) + ")");
        }
        // A known name with the wrong purpose gets its own message: x in a frame query has the bit
        // 2, the frame's use is 1, and the two share no bit.
        if (!(p->uses & use)) {
            throw ApiError(400, "the parameter " + name + " is not for " + purposeName(purpose) + " (it takes " +
                                    namesFor(use) + ")");
        }
        // Name and value form a single argument, so angle=-30 becomes "--angle=-30" and the minus
        // sign cannot start an argument of its own. An empty value adds nothing.
        if (p->option != nullptr && !value.empty()) arguments.push_back(std::string(p->option) + "=" + value);
    }
    const std::string width = given(query, "width"), height = given(query, "height");
    // One side alone is completed with 512: width=640 gives --size=640x512. With neither, no
    // --size is passed and the parser's own default holds.
    if (!width.empty() || !height.empty()) {
        arguments.push_back("--size=" + (width.empty() ? std::string("512") : width) + "x" +
                            (height.empty() ? std::string("512") : height));
    }
    const std::string flip = given(query, "flip");
    if (flip == "1" || flip == "true") {
        arguments.push_back("--flip");
    } else if (!flip.empty() && flip != "0" && flip != "false") {
        throw ApiError(400, "flip " + flip + ": expected 1 (upside down) or 0");
    }
    // The table only permits x and y, so their presence is checked here. x=320 and y=200 become
    // --at=320,200.
    if (purpose == ViewRequest::Purpose::pick) {
        const std::string x = given(query, "x"), y = given(query, "y");
        if (x.empty() || y.empty()) throw ApiError(400, "a pick needs x and y, the frame pixel from the top left (0,0)");
        arguments.push_back("--at=" + x + "," + y);
    }
    return arguments;
}

// The spin axis and projection options as given, in a fixed order.
std::string projectionKeyOf(const ParsedArguments& arguments, const ViewOptions& view)
{
    std::string key = com::velorn::imaging::getSpinAxisName(view.axis);
    for (const char* option : {"--mode", "--slab", "--slab-offset", "--sampling", "--crop", "--crop-mm"}) {
        // An option that was not given still adds its separator, so a value cannot move into
        // another option's place: mode mip with slab 10 gives the axis name followed by
        // "|mip|10||||". The text is compared as given, so 10 and 10.0 make different keys and
        // merely miss the sharing. Angle, window and zoom are not in the key.
        key += std::string("|") + (arguments.has(option) ? arguments.get(option) : std::string());
    }
    return key;
}

} // namespace

const CommandSpec& ViewRequest::viewCommand()
{
    // Built once, on first use; the language makes this initialization safe when several threads
    // arrive together.
    static const CommandSpec command = [] {
        CommandSpec c;
        c.name = "view";
        const CommandSpec pickCommand = makePickCommand();
        for (const OptionSpec& o : pickCommand.options) {
            if (o.name == "--angle" || o.name == "--at") {
                OptionSpec optional = o;
                // A frame never has --at and either purpose may omit --angle, so neither can be
                // required in the command they share.
                optional.required = false;
                c.options.push_back(optional);
            }
        }
        ViewOptions::addOptions(c.options);
        ProjectionOptions::addOptions(c.options);
        DisplayWindow::addOptions(c.options);
        return c;
    }();
    return command;
}

ViewRequest ViewRequest::parse(const QueryParameters& query, StudyCatalog& catalog, Purpose purpose,
                               const std::vector<std::string>& ignored)
{
    ViewRequest r;
    // Names are checked before the study is looked up, so a query with both an unknown parameter
    // and a missing study gets the 400.
    r.toolArguments = toolArgumentsOf(query, purpose, ignored);
    r.study = &catalog.named(query.find("study"));
    if (purpose == Purpose::cine) return r;
    try {
        static const CommandLine parser("vlmip", "", "");
        r.arguments = parser.parse(viewCommand(), r.toolArguments);
        r.view = ViewOptions::from(r.arguments);
        const int largest = ServeLimits::kLargestFrameSide;
        // Checked before anything is rendered, since the size decides how much work and memory a
        // frame takes. Each side is limited on its own.
        if (r.view.viewport.width > static_cast<unsigned>(largest) ||
            r.view.viewport.height > static_cast<unsigned>(largest)) {
            throw ApiError(400, "a frame of " + std::to_string(r.view.viewport.width) + " x " +
                                    std::to_string(r.view.viewport.height) + " pixels: the server draws at most " +
                                    std::to_string(largest) + " x " + std::to_string(largest));
        }
        r.projection = ProjectionOptions::from(r.arguments);
        // Only frames are refused: a pick returns a position and no picture, so it may use this
        // mode.
        if (purpose == Purpose::frame && r.projection.isDepthColoured()) {
            // The served frames are grey pictures: the depth colours would be lost in them.
            throw ApiError(400, "mode depth: the server's frames are grey; its colours come in a cine (/api/cine)");
        }
        r.fixedWindow = DisplayWindow::fromOptions(r.arguments);
        r.windowFrom = DisplayWindow::sourceFromOptions(r.arguments);
        // Without --angle the angle keeps its initial 0.
        if (r.arguments.has("--angle")) {
            r.angle = static_cast<int>(parseWholeNumber("--angle", r.arguments.get("--angle"),
                                                        -AngleRange::kLargestMagnitude, AngleRange::kLargestMagnitude));
        }
        if (purpose == Purpose::pick) {
            // PickRequest reads the parsed arguments and not r.angle, so the default angle is
            // written out as an argument and the list parsed again. toolArguments then also states
            // the angle that was used.
            if (!r.arguments.has("--angle")) r.toolArguments.push_back("--angle=0");
            r.arguments = parser.parse(viewCommand(), r.toolArguments);
            PickRequest p = PickRequest::from(r.arguments);
            // The input comes from the study the query chose; no parameter in the table can name
            // one.
            p.input = r.study->getInput();
            r.pick = p;
        }
    } catch (const UsageError& e) {
        throw ApiError(400, e.what());
    }
    r.projectionKey = projectionKeyOf(r.arguments, r.view);
    return r;
}

} // namespace vlmip
