// The DICOM series reader on a folder holding one file: the input.

#include "FuzzInput.h"

#include <vlVolumeIO/DicomSeriesReader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_support::clearScratchFolder();
    fuzz_support::writeFile(fuzz_support::scratchFolder() + "/slice.dcm", data, size);
    fuzz_support::readExpectingOnlyRefusals(
        [] { com::velorn::volumeio::DicomSeriesReader::read(fuzz_support::scratchFolder()); });
    return 0;
}
