#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <string>

namespace com::velorn::volumeio {

// How deep the sequences of a DICOM file nest, found from its element stream alone, before DCMTK
// parses it: DCMTK's parser recurses once a level, and a file of a few hundred kilobytes can
// nest deep enough (thousands of levels of undefined length) to overflow any thread's stack.
//
// The scan reads element headers only (values are skipped, a deflated data set is inflated on
// the way) and errs on the deep side: it reads the data set in each encoding DCMTK might take it
// for (implicit and explicit VR, little and big endian, and the file meta group in
// explicit or implicit VR, ended by its group length or by the first element of another group),
// follows undefined lengths as DCMTK does (an element of undefined length is a sequence; of VR
// UN or an unknown VR, one read as implicit VR little endian), also looks into values of defined
// length that begin with an item, and takes the deepest of these readings. Where DCMTK would stop
// with an error the scan may stop too. Sequences are counted as levels: a data set with one
// sequence is 1 level deep, its items' sequences 2, and so on; encapsulated pixel data are a
// sequence of their own.
class VLVOLUMEIO_API DicomNestingScan {
public:
    // Deeper than any real object nests (structured reports reach about 15), and shallow enough
    // for DCMTK's parser on a thread of a 1 MiB stack, where a level takes about 1.5 KiB.
    static constexpr unsigned int kDeepestReadable = 128;
    // A deflated data set is refused beyond this size inflated (DCMTK would inflate it whole).
    static constexpr std::uint64_t kLargestInflatedDataSet = std::uint64_t(1) << 30;

    struct Result {
        unsigned int depth = 0;        // the deepest reading's levels, counted up to enough + 1
        bool inflatesTooFar = false;   // a deflated data set beyond kLargestInflatedDataSet
        // A value of a deflated data set longer than what the data set holds after it: DCMTK,
        // which reads every such value into memory, would allocate all it claims (up to 4 GiB).
        bool deflatedValueBeyondEnd = false;
        // Values that begin like sequences but end within their elements, overlapping so that a
        // reading went back over the same bytes again and again (more than twice the steps a
        // reading of each byte once takes): how deep DCMTK would nest is not known.
        bool rereadsTooOften = false;
        std::string error;             // why the file could not be opened; empty otherwise
    };

    // Scans the file at path; each reading stops once it is deeper than enough.
    static Result scan(const std::string& path, unsigned int enough = kDeepestReadable);
};

} // namespace com::velorn::volumeio
