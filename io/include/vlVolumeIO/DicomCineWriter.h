#pragma once

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/DicomIdentity.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <string>
#include <vector>

class DcmDataset;
class DcmFileFormat;

namespace com::velorn::volumeio {

// A cine as one multi-frame Secondary Capture object through DCMTK: Multi-frame Grayscale Byte
// SC for grey frames, Multi-frame True Color SC for RGB ones, Explicit VR Little Endian, with
// the Cine module's Frame Time and Cine Rate (Frame Increment Pointer: Frame Time), and every
// attribute of those objects' modules that a validator asks for (Burned In Annotation, an empty
// Laterality).
//
// The patient and study come from identity (a DICOM input's), so that the archive files the
// cine with its study; without one they are left empty and a new study is made. The study
// keeps its Study Instance UID; the series and the instance get new UIDs from DCMTK's
// generator. Frames are as the other writers take them (row-major, tightly packed, row 0 at
// the top, RGB red first) and are held in memory until finish() writes the object whole
// (AtomicOutputFile); a writer destroyed before that leaves nothing behind. Bad arguments
// throw RuntimeException with kIllegalArgumentException, failures to write with kIOException.
// One thread uses one writer.
class VLVOLUMEIO_API DicomCineWriter {
public:
    struct Description {
        DicomIdentity identity;
        std::string modality;          // of the source; "OT" when empty
        std::string seriesDescription; // "MIP 0-355/5"
        double framesPerSecond = 25.0;
        // Whether text and marks (orientation letters, a scale bar, the angle) are drawn into
        // the frames: Burned In Annotation YES, else NO.
        bool burnedInAnnotation = true;
    };

    static constexpr unsigned int kMaximumDimension = 65535; // Rows and Columns are 16-bit

    // channels: 1 (grey) or 3 (RGB). expectedFrames only reserves memory.
    DicomCineWriter(const std::string& path, unsigned int width, unsigned int height, unsigned int channels,
                    Description description, std::size_t expectedFrames = 0);

    void addFrames(const std::vector<const std::uint8_t*>& frames);
    // Writes the object and puts the file in place. Throws when no frame was added.
    void finish();

    unsigned int getFrameCount() const { return frames; }
    const std::string& getStudyInstanceUid() const { return studyUid; }
    const std::string& getSeriesInstanceUid() const { return seriesUid; }
    const std::string& getSopInstanceUid() const { return instanceUid; }
    const char* getSopClassUid() const;

private:
    void putPixels(DcmDataset& data);
    void putPatientAndStudy(DcmDataset& data, const std::string& date, const std::string& time) const;
    void putSeriesAndImage(DcmDataset& data, const std::string& date, const std::string& time) const;
    void writeObject(DcmFileFormat& object);

    AtomicOutputFile file;
    unsigned int width;
    unsigned int height;
    unsigned int channels;
    Description description;
    std::string studyUid;
    std::string seriesUid;
    std::string instanceUid;
    std::vector<char> pixels;
    unsigned int frames = 0;
    bool finished = false;
};

} // namespace com::velorn::volumeio
