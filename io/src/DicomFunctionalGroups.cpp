/*
 * Builds the frame list of an image whose geometry sits in functional groups, then thins it
 * towards one volume. read makes a geometry and a Stack ID key for each frame, side by side, and
 * passes both to keepLargestStack, then the remaining frames to keepFirstAtEachPosition. That
 * order matters: keys match frames by index only until frames are dropped, and positions should be
 * compared within one stack. Dropping frames adds a note, and a kept frame carries its index in
 * the pixel data, since its place in the list no longer tells it.
 */
#include "DicomFunctionalGroups.h"

#include "DicomAttributes.h"

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace com::velorn::volumeio {

namespace {

const DcmTagKey kSharedGroups(0x5200, 0x9229);
const DcmTagKey kPerFrameGroups(0x5200, 0x9230);

// Keeps the frames of the stack with the most frames, the first of equals in the file's order.
void keepLargestStack(const std::string& path, std::vector<DicomFrameGeometry>& frames,
                      const std::vector<std::string>& stackOfFrame, std::vector<std::string>& notes)
{
    // The map sorts by Stack ID, so order separately records the sequence in which the stacks
    // first appear.
    std::map<std::string, unsigned int> sizes;
    std::vector<std::string> order;
    for (const std::string& stack : stackOfFrame) {
        if (sizes[stack]++ == 0) order.push_back(stack);
    }
    if (order.size() < 2) return;
    std::string largest = order.front();
    for (const std::string& stack : order) {
        // Strictly greater, so of stacks A, B and C with 20, 30 and 30 frames, B is taken and C
        // does not replace it.
        if (sizes[stack] > sizes[largest]) largest = stack;
    }
    std::vector<DicomFrameGeometry> kept;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (stackOfFrame[f] == largest) kept.push_back(frames[f]);
    }
    notes.push_back(path + ": the file holds " + std::to_string(order.size()) + " stacks of frames; the largest, Stack ID '" +
                    dicom::printable(largest) + "' of " + std::to_string(kept.size()) + " frames, is read");
    frames = std::move(kept);
}

// When every position holds the same number of frames, keeps the first at each position and
// returns that number; else keeps every frame and returns 1.
unsigned int keepFirstAtEachPosition(const std::string& path, std::vector<DicomFrameGeometry>& frames,
                                     std::vector<std::string>& notes)
{
    if (frames.size() < 2) return 1;
    // The first frame's normal serves for the whole list, so positions compare as distances along
    // a single axis.
    GxVector3D<double> normal = frames.front().rowDirection.crossProduct(frames.front().columnDirection);
    normal.normalize();
    // A thousandth of the smaller pixel spacing: with pixels of 0.5 mm, neighbours up to 0.0005 mm
    // apart count as one position.
    const double tolerance = 1e-3 * std::min(frames.front().rowSpacing, frames.front().columnSpacing);
    std::vector<std::pair<double, std::size_t>> along; // position along the normal, index
    for (std::size_t f = 0; f < frames.size(); ++f) along.emplace_back(frames[f].position.dotProduct(normal), f);
    std::sort(along.begin(), along.end());
    std::vector<std::vector<std::size_t>> places; // the frames at each position, in the file's order
    for (std::size_t i = 0; i < along.size(); ++i) {
        // Compares with the neighbour before it in sorted order, not with the first frame of the
        // place.
        if (i == 0 || !(along[i].first - along[i - 1].first <= tolerance)) places.emplace_back();
        places.back().push_back(along[i].second);
    }
    const std::size_t repeats = places.front().size();
    // When the whole list lies at one position it is left alone, as taking the first would leave a
    // single slice.
    if (repeats < 2 || places.size() < 2) return 1;
    for (const std::vector<std::size_t>& place : places) {
        if (place.size() != repeats) return 1;
    }
    std::vector<std::size_t> first;
    // Frames of one place can differ slightly, so the sort by distance need not put the earliest
    // in the file first; the smallest index finds it.
    for (const std::vector<std::size_t>& place : places) first.push_back(*std::min_element(place.begin(), place.end()));
    // Back from the order along the normal to the file's order. Six frames at 0, 2.5, 5, 0, 2.5
    // and 5 mm pair up as 0 with 3, 1 with 4 and 2 with 5, so frames 0, 1 and 2 are kept and 2 is
    // returned.
    std::sort(first.begin(), first.end());
    std::vector<DicomFrameGeometry> kept;
    for (std::size_t f : first) kept.push_back(frames[f]);
    notes.push_back(path + ": the file holds " + std::to_string(repeats) + " frames at each of its " +
                    std::to_string(places.size()) +
                    " positions (time points, echoes or another dimension); the first at each position is read");
    frames = std::move(kept);
    return static_cast<unsigned int>(repeats);
}

} // namespace

bool DicomFunctionalGroups::present(DcmItem& data)
{
    return data.tagExists(kSharedGroups) || data.tagExists(kPerFrameGroups);
}

DicomFunctionalGroups DicomFunctionalGroups::read(const std::string& path, DcmItem& data, unsigned int frameCount)
{
    DcmSequenceOfItems* perFrame = nullptr;
    if (data.findAndGetSequence(kPerFrameGroups, perFrame).bad()) perFrame = nullptr;
    // Surplus items pass and are not looked at.
    if (perFrame != nullptr && perFrame->card() < frameCount) {
        dicom::fail(path, "the Per-frame Functional Groups Sequence has " + std::to_string(perFrame->card()) + " items for " +
                              std::to_string(frameCount) + " frames");
    }
    DcmItem* shared = dicom::firstItem(data, kSharedGroups.getGroup(), kSharedGroups.getElement());

    DicomFunctionalGroups groups;
    groups.frames.reserve(frameCount);
    std::vector<std::string> stackOfFrame;
    for (unsigned int f = 0; f < frameCount; ++f) {
        DcmItem* own = perFrame != nullptr ? perFrame->getItem(f) : nullptr;
        // The fallback is by whole macro: if the frame's own item has the macro but lacks an
        // attribute, readGeometry looks for that attribute at the top of the data set, not in the
        // shared groups.
        const auto macro = [&](std::uint16_t group, std::uint16_t element) {
            DcmItem* item = own != nullptr ? dicom::firstItem(*own, group, element) : nullptr;
            if (item == nullptr && shared != nullptr) item = dicom::firstItem(*shared, group, element);
            return item;
        };
        DicomFrameGeometry g = DicomImageFile::readGeometry(
            path, "frame " + std::to_string(f + 1), macro(0x0020, 0x9113) /* Plane Position */,
            macro(0x0020, 0x9116) /* Plane Orientation */, macro(0x0028, 0x9110) /* Pixel Measures */,
            macro(0x0028, 0x9145) /* Pixel Value Transformation */, macro(0x0028, 0x9132) /* Frame VOI LUT */, data);
        // Counted from 0, as the decoder counts; the error texts above count from 1.
        g.frame = f;
        groups.frames.push_back(g);
        DcmItem* content = macro(0x0020, 0x9111); // Frame Content
        // Frames without a Frame Content item share one key and so count as one stack.
        stackOfFrame.push_back(content != nullptr ? dicom::text(*content, 0x0020, 0x9056) : std::string());
    }
    keepLargestStack(path, groups.frames, stackOfFrame, groups.notes);
    groups.volumesInFile = keepFirstAtEachPosition(path, groups.frames, groups.notes);
    return groups;
}

} // namespace com::velorn::volumeio
