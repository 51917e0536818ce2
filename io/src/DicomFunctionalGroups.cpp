/*
 * Turns the functional groups of a multi-frame data set into one geometry per frame, with notes on
 * whatever was left out. The reader walks the frames in file order, picks the item that supplies
 * each macro and hands those items to DicomImageFile, which parses and checks the numbers. Beside
 * the geometries it collects each frame's Stack ID, and a last pass uses that parallel list to
 * keep a single stack. The frame count must already be settled by the caller, since it bounds the
 * walk.
 */
#include "DicomFunctionalGroups.h"

#include "DicomAttributes.h"

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <map>

namespace com::velorn::volumeio {

namespace {

const DcmTagKey kSharedGroups(0x5200, 0x9229);
const DcmTagKey kPerFrameGroups(0x5200, 0x9230);

// Keeps the frames of the stack with the most frames, the first of equals in the file's order.
void keepLargestStack(const std::string& path, std::vector<DicomFrameGeometry>& frames,
                      const std::vector<std::string>& stackOfFrame, std::vector<std::string>& notes)
{
    std::map<std::string, unsigned int> sizes;
    std::vector<std::string> order;
    // The map sorts by Stack ID, so order separately remembers when each ID first turned up. The
    // post-increment is 0 just at that first sight.
    for (const std::string& stack : stackOfFrame) {
        if (sizes[stack]++ == 0) order.push_back(stack);
    }
    if (order.size() < 2) return;
    std::string largest = order.front();
    for (const std::string& stack : order) {
        // The strict comparison settles ties: with stacks '1' and '2' of 20 frames each, '1' stays
        // if it came first.
        if (sizes[stack] > sizes[largest]) largest = stack;
    }
    std::vector<DicomFrameGeometry> kept;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // A kept geometry still carries its frame number within the whole file, so its pixels can
        // be found after the others are dropped.
        if (stackOfFrame[f] == largest) kept.push_back(frames[f]);
    }
    notes.push_back(path + ": the file holds " + std::to_string(order.size()) + " stacks of frames; the largest, Stack ID '" +
                    dicom::printable(largest) + "' of " + std::to_string(kept.size()) + " frames, is read");
    frames = std::move(kept);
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
    // Too few items are refused here, before getItem(f) below is asked for every frame up to
    // frameCount.
    if (perFrame != nullptr && perFrame->card() < frameCount) {
        dicom::fail(path, "the Per-frame Functional Groups Sequence has " + std::to_string(perFrame->card()) + " items for " +
                              std::to_string(frameCount) + " frames");
    }
    DcmItem* shared = dicom::firstItem(data, kSharedGroups.getGroup(), kSharedGroups.getElement());

    DicomFunctionalGroups groups;
    if (perFrame != nullptr && perFrame->card() > frameCount) {
        groups.notes.push_back(path + ": the Per-frame Functional Groups Sequence has " + std::to_string(perFrame->card()) +
                               " items for the " + std::to_string(frameCount) +
                               " frames of its Number of Frames; the first " + std::to_string(frameCount) +
                               " place the frames, the others are left out");
    }
    groups.frames.reserve(frameCount);
    std::vector<std::string> stackOfFrame;
    for (unsigned int f = 0; f < frameCount; ++f) {
        DcmItem* own = perFrame != nullptr ? perFrame->getItem(f) : nullptr;
        // The fallback is decided macro by macro: a frame may take its position from its own item
        // and its pixel measures from the shared one. Null means neither has it, and readGeometry
        // then looks in data.
        const auto macro = [&](std::uint16_t group, std::uint16_t element) {
            DcmItem* item = own != nullptr ? dicom::firstItem(*own, group, element) : nullptr;
            if (item == nullptr && shared != nullptr) item = dicom::firstItem(*shared, group, element);
            return item;
        };
        DicomFrameGeometry g = DicomImageFile::readGeometry(
            path, "frame " + std::to_string(f + 1), macro(0x0020, 0x9113) /* Plane Position */,
            macro(0x0020, 0x9116) /* Plane Orientation */, macro(0x0028, 0x9110) /* Pixel Measures */,
            macro(0x0028, 0x9145) /* Pixel Value Transformation */, macro(0x0028, 0x9132) /* Frame VOI LUT */, data);
        // Counted from 0 as the decoder expects, while the messages count from 1.
        g.frame = f;
        DcmItem* content = macro(0x0020, 0x9111); // Frame Content
        DicomImageFile::readTemporalPosition(g, content, macro(0x0018, 0x9118) /* Cardiac Synchronization */, nullptr);
        groups.frames.push_back(g);
        // Frames without a Stack ID share the empty string, so a file that gives none counts as
        // one stack and is kept whole.
        stackOfFrame.push_back(content != nullptr ? dicom::text(*content, 0x0020, 0x9056) : std::string());
    }
    keepLargestStack(path, groups.frames, stackOfFrame, groups.notes);
    return groups;
}

} // namespace com::velorn::volumeio
