#pragma once

// DICOM objects of every kind a PACS export or a clinic's folder mixes into a series, written by
// DCMTK's own tools (img2dcm, dcmpsmk, dcmmkdir, pdf2dcm, dump2dcm, dcmodify), and files whose
// sequences nest as deep as asked, written byte by byte in any encoding (DCMTK would recurse as
// deep writing them). Shared by the tests of the readers and of the tool.

#include "VolumeFileFixtures.h"

#include <string>
#include <vector>

namespace io_fixtures {

// A CT series of four 6 x 5 slices 2.5 mm apart, slice z of kCtValue + z HU throughout, with a
// patient and a study (which DICOMDIRs and presentation states need).
extern const char* const kCtSeries;
constexpr int kCtValue = 40;
std::vector<DicomSlice> ctSlices();
// Writes ctSlices() to folder/slice-000.dcm ... slice-003.dcm.
void writeCtSeries(const std::string& folder);

// Each returns false when the tool it needs is missing.
// An RGB Secondary Capture made by img2dcm from a BMP, in a series of its own or in seriesUid.
bool writeColourCapture(const std::string& path, const std::string& seriesUid);
// A Basic Text SR (a title and one line of text) written by dump2dcm.
bool writeStructuredReport(const std::string& path);
// A Grayscale Softcopy Presentation State of image, made by dcmpsmk.
bool writePresentationState(const std::string& image, const std::string& path);
// A Key Object Selection Document naming the CT series' first slice, written by dump2dcm.
bool writeKeyObjectSelection(const std::string& path);
// folder/DICOMDIR for the files of folder, made by dcmmkdir.
bool writeDicomdirOf(const std::string& folder);
// An Encapsulated PDF made by pdf2dcm from a one-page PDF.
bool writeEncapsulatedPdf(const std::string& path);
// A Raw Data object written by dump2dcm.
bool writeRawData(const std::string& path);
// A copy of slice in a series of its own without its Pixel Data (dcmodify).
bool writeSliceWithoutPixels(const std::string& slice, const std::string& path);

// A DICOM file whose Referenced Series Sequence nests levels deep. As a CT slice (6 x 5 pixels
// of 100, at z = 0, in kCtSeries): readable when levels is within what the reader takes. The
// sequences have undefined lengths, or defined ones; the data set is implicit or explicit VR,
// little or big endian, or deflated; with unknownVr the sequences are of VR UN, whose items
// DCMTK reads as implicit VR little endian.
struct NestingCase {
    const char* name;
    unsigned int levels = 0;
    bool explicitVr = true;
    bool bigEndian = false;
    bool definedLengths = false;
    bool deflated = false;
    bool unknownVr = false;
    bool slice = true; // an image; else the sequence alone
};
std::vector<char> nestedSequences(const NestingCase& nesting);

// A Part 10 file (preamble, meta group) of a CT image around dataSet's bytes, encoded as
// transferSyntax says (a deflated one is deflated here).
std::vector<char> partTenFile(std::string dataSet, const std::string& transferSyntax);
// The same with the Transfer Syntax UID's value spelled otherwise (the data set still encoded as
// transferSyntax says), and metaTail's bytes after the meta group's elements, within its length.
std::vector<char> partTenFile(std::string dataSet, const std::string& transferSyntax, const std::string& spelledTransferSyntax,
                              const std::string& metaTail);

} // namespace io_fixtures
