/*
 * Renders frames and answers picks on projections that requests for the same study share. Each
 * call acquires the shared projections for the request's key and does its work on the view inside
 * withView, because other requests set the same view to their own options. A frame's grey levels
 * are then drawn from the finished picture, outside that hold, and png and describe turn the
 * finished ShownFrame into what a client receives.
 */
#include "FrameMaker.h"
#include "ApiError.h"
#include "StudyCatalog.h"

#include "../JsonText.h"
#include "../UsageError.h"

#include <vlVolumeIO/PngWriter.h>

#include <sstream>

namespace vlmip {

namespace {

// The tool reports a bad option as UsageError; it becomes the ApiError that callers of render and
// pick are promised.
std::shared_ptr<SharedProjections> projectionsFor(const ViewRequest& request)
{
    try {
        return request.study->getProjections().acquire(request.projectionKey, request.view.axis, request.projection);
    } catch (const UsageError& e) {
        throw ApiError(400, e.what());
    }
}

} // namespace

ShownFrame FrameMaker::render(const ViewRequest& request, bool projectTurn)
{
    const std::shared_ptr<SharedProjections> shared = projectionsFor(request);
    ShownFrame frame;
    frame.width = request.view.viewport.width;
    frame.height = request.view.viewport.height;
    frame.angle = ViewOptions::withinOneTurn(request.angle);
    // Options, picture, window and marks belong to one hold of the view: if it were let go in
    // between, another request could change the view and the marks would describe a different
    // picture.
    std::unique_ptr<GxRenderedImage> picture = shared->withView([&](GxStudyView& view) {
        request.view.applyTo(view);
        std::unique_ptr<GxRenderedImage> p = view.Render(frame.angle);
        frame.window = DisplayWindow::choose(request.fixedWindow, request.windowFrom, request.study->getLoaded().info,
                                             request.study->getInput(), view);
        frame.marks = FrameMarks::measure(view, *p, frame.angle);
        return p;
    });
    // Drawn without the view held: it reads only the picture.
    frame.levels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    // The size was widened before the multiplication above, since 65536 x 65536 would wrap to 0 in
    // 32 bits.
    GxStudyView::DrawFrame(*picture, GxDisplayWindow{frame.window.width, frame.window.level},
                           static_cast<int>(frame.width), static_cast<int>(frame.height), frame.levels.data());
    if (projectTurn) shared->projectTurnFrom(frame.angle);
    // Read after the background work may have begun, so the count is a snapshot that can already
    // be out of date.
    frame.projected = shared->getProjectedCount();
    frame.turn = shared->getTurnCount();
    return frame;
}

std::string FrameMaker::pick(const ViewRequest& request)
{
    const std::shared_ptr<SharedProjections> shared = projectionsFor(request);
    std::ostringstream out;
    shared->withView([&](GxStudyView& view) {
        request.view.applyTo(view);
        // The pick is dereferenced unchecked: the request must have been parsed for the purpose of
        // a pick.
        printPick(*request.pick, view, true, out);
    });
    // The printed text ends its line; callers add the line end they need themselves.
    std::string json = out.str();
    while (!json.empty() && json.back() == '\n') json.pop_back();
    return json;
}

std::vector<std::uint8_t> FrameMaker::png(const ShownFrame& frame)
{
    return com::velorn::volumeio::PngWriter::encode(frame.levels.data(), frame.width, frame.height, 1);
}

// Gives the members without the enclosing braces, so the caller has to supply them and can put
// members of its own beside these.
std::string FrameMaker::describe(const ShownFrame& frame)
{
    const OrientationLabels& l = frame.marks.labels;
    const double bar = FrameAnnotation::scaleBarMillimetres(frame.marks.pixelsPerMillimetre, frame.width);
    return "\"angle\": " + std::to_string(frame.angle) + ", \"width\": " + std::to_string(frame.width) +
           ", \"height\": " + std::to_string(frame.height) + ", \"window\": [" + jsonNumber(frame.window.width) + ", " +
           jsonNumber(frame.window.level) + "], \"windowText\": " + jsonString(frame.window.description) +
           ", \"labels\": {\"left\": " + jsonString(l.left) + ", \"right\": " + jsonString(l.right) +
           ", \"top\": " + jsonString(l.top) + ", \"bottom\": " + jsonString(l.bottom) +
           "}, \"pixelsPerMillimetre\": " + jsonNumber(frame.marks.pixelsPerMillimetre) +
           ", \"scaleBarMillimetres\": " + jsonNumber(bar) + ", \"projected\": " + std::to_string(frame.projected) +
           ", \"turn\": " + std::to_string(frame.turn);
}

} // namespace vlmip
