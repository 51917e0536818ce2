#pragma once

#include "DicomImageFile.h"

#include <string>
#include <vector>

class DcmItem;

namespace com::velorn::volumeio {

// The frames of an enhanced multi-frame image (enhanced CT and MR, and the objects converted to
// them) as its functional groups place them: for each frame, the Plane Position, Plane
// Orientation, Pixel Measures, Pixel Value Transformation and Frame VOI LUT macros of its item of
// the Per-frame Functional Groups Sequence, else of the Shared Functional Groups Sequence, else
// the same attributes at the top of the data set.
//
// A file may hold several stacks (Stack ID of the Frame Content macro): the largest is kept, which
// a note says. Its frames keep their temporal positions (Frame Content, Cardiac Synchronization)
// for the series reader to tell apart the volumes at the same positions (DicomTemporalPhases).
// Per-frame items beyond the Number of Frames are left out with a note.
struct DicomFunctionalGroups {
    std::vector<DicomFrameGeometry> frames;
    std::vector<std::string> notes;

    static bool present(DcmItem& data);

    // frameCount frames, already checked against the pixel data. Throws RuntimeException
    // (kIOException) naming path for a Per-frame Functional Groups Sequence with too few items
    // and for missing or malformed geometry of a frame.
    static DicomFunctionalGroups read(const std::string& path, DcmItem& data, unsigned int frameCount);
};

} // namespace com::velorn::volumeio
