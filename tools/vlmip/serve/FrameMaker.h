#pragma once

#include "ViewRequest.h"

#include "../DisplayWindow.h"
#include "../FrameAnnotation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vlmip {

// A frame made for a client, and what the page draws over it.
struct ShownFrame {
    unsigned int width = 0;
    unsigned int height = 0;
    int angle = 0; // brought into 0 .. 359
    std::vector<std::uint8_t> levels; // width x height grey levels, top row first
    DisplayWindow window;
    FrameMarks marks;
    int projected = 0; // folded angles of the turn projected, of turn
    int turn = 0;
};

// Frames and picks of a study as the tool makes them, through the study's shared projections
// (SharedProjections): the frame is the study view's (GxStudyView::Render, drawn through the
// window by GxStudyView::DrawFrame), byte for byte the frame "vlmip cine --no-annotations" writes
// with the same options; the pick is what "vlmip pick --json" prints.
class FrameMaker {
public:
    // projectTurn starts the background projection of the rest of the turn. Throws ApiError (400)
    // for a crop box that holds no voxel of the volume.
    static ShownFrame render(const ViewRequest& request, bool projectTurn);
    static std::string pick(const ViewRequest& request);
    // The frame as the tool writes it into its frame folder (PngWriter, grey).
    static std::vector<std::uint8_t> png(const ShownFrame& frame);
    // The marks and the state of the turn as JSON, for the page's overlay.
    static std::string describe(const ShownFrame& frame);
};

} // namespace vlmip
