#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>

namespace com::velorn::volumeio {

// One series of a DICOM folder as a person chooses among them: its Series Instance UID, what it
// says about itself, and its size. Values are the elements' text, printable.
struct VLVOLUMEIO_API DicomSeriesSummary {
    std::string seriesInstanceUid;
    std::string description;  // Series Description; may be empty
    std::string seriesNumber; // as the files give it; may be empty
    std::string modality;
    unsigned int images = 0;  // slice files and frames of multi-frame files
    unsigned int files = 0;
    unsigned int columns = 0;
    unsigned int rows = 0;
};

} // namespace com::velorn::volumeio
