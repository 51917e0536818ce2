#pragma once

#include "CommandLine.h"
#include "OptionValues.h"
#include "ProjectionOptions.h"
#include "ViewOptions.h"

#include <ostream>
#include <string>

class GxStudyView;

namespace vlmip {

// "vlmip pick INPUT --angle A --at X,Y": the voxel that a pixel of a cine frame shows.
CommandSpec makePickCommand();

// What "pick" is asked, checked before any volume is read: the view and projection options, the
// angle and the frame pixel, which must lie within the viewport.
struct PickRequest {
    std::string input; // as given, for --json; empty: the phantom
    ViewOptions view;
    ProjectionOptions projection;
    int angle = 0;
    PanOffset at;

    // Throws UsageError, as the command reports it.
    static PickRequest from(const ParsedArguments& arguments);
};

// Prints what "pick" prints (one JSON object with json) for study, a view of the input already
// set up with request's view and projection options.
void printPick(const PickRequest& request, GxStudyView& study, bool json, std::ostream& out);

} // namespace vlmip
