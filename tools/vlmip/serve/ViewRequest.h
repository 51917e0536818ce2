#pragma once

#include "QueryParameters.h"

#include "../CommandLine.h"
#include "../DisplayWindow.h"
#include "../PickCommand.h"
#include "../ProjectionOptions.h"
#include "../ViewOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace vlmip {

class ServedStudy;
class StudyCatalog;

// What a client asks of a study, from the parameters of a query: the same settings as the tool's
// options, turned into the tool's arguments and parsed by the tool's own parsers, so that a bad
// value gets the tool's one-line message. Parameter names are the options' without the dashes
// (slab_offset for --slab-offset), with width and height for --size, x and y for pick's --at,
// flip=1 for --flip, study for the study's number; an empty value counts as not given.
struct ViewRequest {
    enum class Purpose { frame, pick, cine };

    ServedStudy* study = nullptr;
    // The tool's arguments the query became, and what they parse to.
    std::vector<std::string> toolArguments;
    ParsedArguments arguments;
    ViewOptions view;
    ProjectionOptions projection;
    std::optional<DisplayWindow> fixedWindow;
    // Where the window comes from when none is fixed: --window-from, --preset auto, else the series' own where it suits.
    DisplayWindow::Source windowFrom = DisplayWindow::Source::SeriesWhereItSuits;
    int angle = 0;            // whole degrees as given (frame and pick)
    std::optional<PickRequest> pick;
    // The spin axis and projection options as text: requests with the same key share projections.
    std::string projectionKey;

    // Throws ApiError: 400 for a parameter that is unknown, not for this purpose, or refused by
    // the tool's parsers, 404 for a study that does not exist. Parameters named in ignored (the
    // token, the WebSocket's own) are left out. For cine only the study and toolArguments are
    // filled (the cine command parses them itself, with its outputs).
    static ViewRequest parse(const QueryParameters& query, StudyCatalog& catalog, Purpose purpose,
                             const std::vector<std::string>& ignored = {});

    // The command whose options frames and picks take: the view, projection and window options
    // of "cine" with pick's --angle and --at.
    static const CommandSpec& viewCommand();
};

} // namespace vlmip
