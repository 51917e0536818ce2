#pragma once

#include "DicomImageFile.h"

#include <cstddef>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// One image of a stack: a frame of a file, placed by its geometry.
struct DicomStackImage {
    DicomImageFile* file = nullptr;
    DicomFrameGeometry geometry;
};

// The volumes of a stack whose images were taken at several times at the same positions (a
// dynamic, perfusion or cardiac series, a multi-phase enhanced image), told apart by what the
// images say: their Temporal Position Index, else their Temporal Position Identifier, else their
// Trigger Time; for the frames of one enhanced file that say none of these, by their order in the
// file at each position. A basis is taken only when it tells apart every image at each position
// and gives as many volumes as the most images at a position; trigger times, which scanners give
// to the millisecond per slice, order the images at each position when every position holds
// the same number. Otherwise the stack is one volume (and images at one position are the slice
// stack's to refuse).
struct DicomTemporalPhases {
    enum class Basis { None, TemporalPositionIndex, TemporalPositionIdentifier, TriggerTime, OrderInFile };

    Basis basis = Basis::None;
    std::vector<std::vector<std::size_t>> volumes; // indices of the images, volume by volume in time order
    // One per volume when the basis says when it was taken ("temporal position 2", "trigger
    // time 120 ms"); empty for None and OrderInFile.
    std::vector<std::string> labels;
    std::size_t positions = 0; // places along the slice normal that the images lie at

    static DicomTemporalPhases split(const std::vector<DicomStackImage>& images);

    // "Temporal Position Index", "Trigger Time", ...; empty for None and OrderInFile.
    std::string basisName() const;
};

} // namespace com::velorn::volumeio
