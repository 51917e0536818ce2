// The DICOM series reader on a folder of two files, which it must sort, compare and stack (or
// skip): the input split by fuzz_support::splitInTwo.

#include "FuzzInput.h"

#include <vlVolumeIO/DicomSeriesReader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_support::clearScratchFolder();
    const std::vector<std::string> files = fuzz_support::splitInTwo(data, size);
    fuzz_support::writeFile(fuzz_support::scratchFolder() + "/slice-1.dcm", files[0]);
    fuzz_support::writeFile(fuzz_support::scratchFolder() + "/slice-2.dcm", files[1]);
    fuzz_support::readExpectingOnlyRefusals(
        [] { com::velorn::volumeio::DicomSeriesReader::read(fuzz_support::scratchFolder()); });
    return 0;
}
