#pragma once

// Fixtures for the tests of the volume file layer, which the vlmip tool's tests share: temporary
// folders, running commands, and input files made by real tools (nifti-clib's own writer,
// dcmtk's dump2dcm), so that the readers are checked against files this project did not write.

#include <vlImage/MedicalVolume.h>

#include <nifti2_io.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace io_fixtures {

// A new folder under the system's temporary folder, removed with all it holds on destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }
    // Names of the entries, hidden ones included, sorted.
    std::vector<std::string> entries() const;

private:
    std::string folder;
};

// Names of the entries of a folder, hidden ones included, sorted.
std::vector<std::string> entriesOf(const std::string& folder);

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string shellQuote(const std::string& text);

// The number of line ends in text.
std::size_t countLines(const std::string& text);
// Runs a shell command line with standard output and error captured.
CommandResult runCommand(const std::string& commandLine);

std::vector<char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<char>& bytes);
void writeText(const std::string& path, const std::string& text);

// Stored value of voxel (x, y, z) through its slice's rescale pair.
double physicalValue(const com::velorn::imaging::MedicalVolume<unsigned short>& volume, unsigned int x,
                     unsigned int y, unsigned int z);

// Changes fields of the NIfTI-1 header at the start of an uncompressed file in place.
void patchNiftiHeader(const std::string& path, const std::function<void(nifti_1_header&)>& change);

// A NIfTI file written by nifti-clib itself. values are given x fastest, then y, z, t, and
// converted to the datatype; integer types take them rounded.
struct NiftiFixture {
    std::vector<std::int64_t> dims; // nx, ny, nz[, nt]
    int datatype = NIFTI_TYPE_INT16;
    std::vector<double> values;
    double pixdim[3] = {1.0, 1.0, 1.0};
    double sclSlope = 0.0;
    double sclInter = 0.0;
    int niftiType = NIFTI_FTYPE_NIFTI1_1; // NIFTI1_2: .hdr/.img pair; NIFTI2_1: NIfTI-2
    int qformCode = 0;
    double quatern[3] = {0, 0, 0}; // b, c, d
    double qoffset[3] = {0, 0, 0};
    double qfac = 1.0;
    int sformCode = 0;
    double srow[3][4] = {{0}};
    double timeStep = 0.0;   // pixdim[4]
    double timeOffset = 0.0; // toffset
    int timeUnits = 0;       // NIFTI_UNITS_SEC, ..., 0 for none
};
// path: the .nii or .nii.gz file, or the .hdr of a pair.
void writeNifti(const std::string& path, const NiftiFixture& fixture);

// Writes bytes as one gzip stream (zlib's gzwrite).
void writeGzip(const std::string& path, const std::vector<char>& bytes);

// A FIFO made at path for a test that the readers refuse it without opening it for reading
// (which would wait for a writer). Should a reader wait on it all the same, a watchdog opens it
// for writing after a bound only a hang reaches and closes it again, so that the reader sees
// the end of the data and the test goes on to fail (wasWaitedOn) instead of hanging. Removed on
// destruction.
class FifoWithWatchdog {
public:
    explicit FifoWithWatchdog(const std::string& path);
    ~FifoWithWatchdog();
    // Whether the watchdog had to let a waiting reader through.
    bool wasWaitedOn() const;
    FifoWithWatchdog(const FifoWithWatchdog&) = delete;
    FifoWithWatchdog& operator=(const FifoWithWatchdog&) = delete;

private:
    struct Watch;
    std::string path;
    std::unique_ptr<Watch> watch;
};

// One slice of a DICOM series, written by dcmtk's dump2dcm from a text description.
struct DicomSlice {
    unsigned int rows = 0;
    unsigned int columns = 0;
    double position[3] = {0, 0, 0};
    double orientation[6] = {1, 0, 0, 0, 1, 0};
    double pixelSpacing[2] = {1, 1}; // between rows, between columns
    double slope = 1.0;
    double intercept = 0.0;
    bool signedPixels = false;
    unsigned int bitsAllocated = 16; // 8 or 16
    unsigned int bitsStored = 0;     // 0: all of them
    unsigned int samplesPerPixel = 1;
    bool hasPixelData = true;
    std::vector<std::int32_t> pixels; // rows * columns values, row after row (fewer for a short element)
    std::string seriesUid = "1.2.826.0.1.3680043.2.1125.77.1";
    std::string modality = "CT";
    int instance = 1;
    std::string extra; // further dump2dcm lines: "(0010,0010) PN [Doe^Jane]\n"
};
// Writes each slice to folder/fileNames[i] (default: slice-NNN.dcm), running dump2dcm for
// several slices at once.
void writeDicomSeries(const std::string& folder, const std::vector<DicomSlice>& slices,
                      std::vector<std::string> fileNames = {});

// One enhanced multi-frame DICOM file (an enhanced CT or MR image), written by dump2dcm: the
// orientation and pixel measures in the Shared Functional Groups Sequence, and per frame its
// Plane Position and Frame Content (Stack ID, when given).
struct EnhancedDicomFrame {
    double position[3] = {0, 0, 0};
    std::string stackId;
    int temporalPositionIndex = 0; // in the Frame Content item when positive
    double slope = 1.0; // with perFrameRescale, each frame's own Pixel Value Transformation
    double intercept = 0.0;
};
struct EnhancedDicomImage {
    unsigned int rows = 0;
    unsigned int columns = 0;
    double orientation[6] = {1, 0, 0, 0, 1, 0};
    double pixelSpacing[2] = {1, 1}; // between rows, between columns
    double thickness = 1.0;
    double slope = 1.0; // shared, unless perFrameRescale
    double intercept = 0.0;
    bool perFrameRescale = false;
    double windowCenter = 0.0; // a shared Frame VOI LUT when windowWidth > 0
    double windowWidth = 0.0;
    bool signedPixels = false;
    unsigned int bitsAllocated = 16; // 8 or 16
    unsigned int bitsStored = 0;     // 0: all of them
    std::vector<EnhancedDicomFrame> frames;
    std::size_t declaredFrames = 0;   // Number of Frames; 0: as many as frames
    std::vector<std::int32_t> pixels; // rows * columns per frame, frame after frame
    std::string sopClass = "EnhancedCTImageStorage"; // a dcmtk name, or EnhancedMRImageStorage
    std::string modality = "CT";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1125.77.5";
    std::string extra; // further top-level dump2dcm lines
};
void writeEnhancedDicom(const std::string& path, const EnhancedDicomImage& image);

// Replaces the value of the first element of a DICOM file (explicit VR little endian) with
// this group, element and value representation US, such as Rows.
void patchUnsignedShort(const std::string& path, std::uint16_t group, std::uint16_t element, std::uint16_t value);

// A DICOM file written by dump2dcm from its text description (one element a line).
void writeDicomDump(const std::string& path, const std::string& dump);

// Runs a dcmtk or GDCM converter on a file: "tool options from to". Returns the tool's exit
// status and messages.
CommandResult convertDicom(const std::string& tool, const std::string& options, const std::string& from,
                           const std::string& to);

// Captures what the process writes to its standard error stream (the file descriptor, so that
// libraries that print are caught too) from construction until text() is called.
class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    // Ends the capture and returns what was written.
    std::string text();

private:
    TemporaryFolder folder;
    int saved = -1;
};

} // namespace io_fixtures
