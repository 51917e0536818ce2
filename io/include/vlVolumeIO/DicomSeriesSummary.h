#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>

namespace com::velorn::volumeio {

// One series of a DICOM folder as a person chooses among them: its Series Instance UID, what it
// says about itself, and its size. Values are the elements' text, printable. The images of one
// Series Instance UID that do not stack together (a localizer, images of another size,
// orientation or pixel spacing) are listed as series of their own, one a stack, with the same UID.
struct VLVOLUMEIO_API DicomSeriesSummary {
    std::string seriesInstanceUid;
    std::string description;  // Series Description; may be empty
    std::string seriesNumber; // as the files give it; may be empty
    std::string modality;
    unsigned int images = 0;  // slice files and frames of multi-frame files
    unsigned int files = 0;
    unsigned int columns = 0;
    unsigned int rows = 0;
    // For a series listed in several stacks, what sets this stack apart from the first of its
    // UID: "localizer", "512 x 256 pixels", "another orientation", "another pixel spacing"
    // (several joined by ", "); empty for the first.
    std::string stackDescription;
};

} // namespace com::velorn::volumeio
