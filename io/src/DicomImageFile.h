#pragma once

#include "DicomFrameDecoder.h"

#include <vlVolumeIO/DicomIdentity.h>

#include <vlMath/GxVector3D.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DcmFileFormat;
class DcmItem;

namespace com::velorn::volumeio {

// Where one frame of a DICOM image lies and what its values mean, in DICOM patient coordinates
// (LPS, millimetres): a slice file's Image Plane module, or one frame's functional groups.
struct DicomFrameGeometry {
    unsigned int frame = 0; // its number in the file, from 0
    GxVector3D<double> position;
    GxVector3D<double> rowDirection; // along a row: the x axis
    GxVector3D<double> columnDirection;
    double rowSpacing = 0.0;    // between rows: the y spacing
    double columnSpacing = 0.0; // between columns: the x spacing
    double slope = 1.0;
    double intercept = 0.0;
    double thickness = 0.0;
    double windowCenter = 0.0;
    double windowWidth = 0.0; // 0: no window given
    // When the frame was taken, among the frames at its position, as far as the file says:
    // Temporal Position Index (of the Frame Content macro for an enhanced image), Temporal
    // Position Identifier, and Trigger Time (an enhanced image's Nominal Cardiac Trigger Delay
    // Time), in ms.
    std::optional<double> temporalPositionIndex;
    std::optional<double> temporalPositionIdentifier;
    std::optional<double> triggerTime;
};

// One file of a DICOM folder: what it is, what it says about its image, read through DCMTK, and
// its pixels on request. The pixel data stay on disk (DCMTK loads long values when they are asked
// for) until readPixels, so a folder's files can be looked through cheaply before a series is
// chosen. Before DCMTK parses the file, DicomNestingScan makes sure its sequences do not nest
// deeper than DCMTK's parser can recurse.
//
// Single-frame images take their geometry from the Image Plane module. Multi-frame images take
// it from their functional groups (DicomFunctionalGroups) when they have them (the enhanced CT
// and MR objects); otherwise from one Image Plane module for the file, stacked along the normal
// at the Spacing Between Slices, or, for objects without patient geometry (Secondary Capture),
// from none: their frames are stacked 1 mm apart with 1 mm pixels along the patient axes, which
// a note says (hasPatientGeometry is then false).
class DicomImageFile {
public:
    enum class Kind {
        Image,              // grey frames with pixels
        ImageWithoutPixels, // a slice's description without its Pixel Data (its geometry is read)
        // A DICOM object that is not a volume of grey images (getKindName says what it is: a
        // colour image, a structured report, a presentation state, a DICOMDIR, ...), or one
        // whose sequences nest deeper than DicomNestingScan::kDeepestReadable.
        Other,
        // A DICOM file that cannot be read, or whose grey image this reader does not take (its
        // problem says why: damaged or truncated, unsupported bits or samples, missing or
        // malformed geometry, pixel data too short for its frames). What could be read of it
        // (Series Instance UID, SOP Class UID) tells whose series it may be.
        Unreadable,
        NotDicom, // no DICOM file: without the "DICM" preamble and not readable as a data set
    };

    // Looks the file through; what it is, or what is wrong with it, is its kind, not an exception.
    explicit DicomImageFile(const std::string& path);
    ~DicomImageFile();
    DicomImageFile(const DicomImageFile&) = delete;
    DicomImageFile& operator=(const DicomImageFile&) = delete;

    Kind getKind() const { return kind; }
    // Other: what the object is, as a note names it ("colour image (RGB)", "structured report").
    const std::string& getKindName() const { return kindName; }
    // Throws what reading this file as an image meets: for Unreadable its problem, for Other and
    // ImageWithoutPixels a refusal saying what the file is; nothing for Image.
    void refuseUnlessImage() const;
    // Unreadable: the problem without the file's name.
    const std::string& getProblem() const { return problem; }
    const std::string& getPath() const { return path; }
    const std::string& getSeriesUid() const { return seriesUid; }
    // The data set's SOP Class UID, or the meta group's Media Storage SOP Class UID; may be empty.
    const std::string& getSopClassUid() const { return sopClassUid; }
    // Whether DCMTK stopped with an error before the end of the file: then the UIDs are only what
    // came before, and a missing one says nothing.
    bool isPartiallyRead() const { return partiallyRead; }
    // An Image Type that says LOCALIZER: a scout, never a slice of the volume.
    bool isLocalizer() const { return localizer; }
    const std::string& getSeriesDescription() const { return seriesDescription; }
    const std::string& getSeriesNumber() const { return seriesNumber; }
    const std::string& getModality() const { return modality; }
    const DicomIdentity& getIdentity() const { return identity; }
    const DicomPixelFormat& getFormat() const { return format; }
    // Number of Frames (1 for a slice file).
    unsigned int getFrameCount() const { return frameCount; }
    bool isMultiFrame() const { return multiFrame; }
    bool hasPatientGeometry() const { return patientGeometry; }
    // The frames to read, as the file describes them: every frame of a slice or a legacy
    // multi-frame image; of an enhanced image, those of its largest stack, every time point
    // (see DicomFunctionalGroups). ImageWithoutPixels: the slice's geometry alone.
    const std::vector<DicomFrameGeometry>& getFrames() const { return frames; }
    // What a person should know about the file's frames: the stacks left out, per-frame groups
    // beyond the frames, a geometry the reader had to assume.
    const std::vector<std::string>& getNotes() const { return notes; }

    // Decodes one of the file's frames (DicomFrameGeometry::frame) into pixels, resized to
    // getFormat().frameBytes(). Checks the pixel data before the first allocation of their
    // size (DicomFrameDecoder) and throws as it does.
    void readPixels(unsigned int frame, std::vector<char>& pixels);
    // Lets go of what DCMTK holds of the file.
    void release();

    // A note when the frames decoded so far came from damaged JPEG data that DCMTK decoded as
    // far as it could (its warnings, in one line); else empty.
    std::string getDecodingNote() const;

    // The geometry of one frame as the attributes of an Image Plane module give it: each from
    // the item of its functional group macro when there is one (position: Plane Position,
    // orientation: Plane Orientation, measures: Pixel Measures, transformation: Pixel Value
    // Transformation, window: Frame VOI LUT), else from top, the data set. Throws, naming path
    // and what ("the slice", "frame 3"), for a missing or malformed position, orientation or
    // pixel spacing and a rescale slope of 0; a malformed window is left out.
    static DicomFrameGeometry readGeometry(const std::string& path, const std::string& what, DcmItem* position,
                                           DcmItem* orientation, DcmItem* measures, DcmItem* transformation,
                                           DcmItem* window, DcmItem& top);

    // The frame's temporal position (see DicomFrameGeometry): from the Frame Content and Cardiac
    // Synchronization items of an enhanced image's frame, or from a slice's data set. Values that
    // are not numbers are left out.
    static void readTemporalPosition(DicomFrameGeometry& geometry, DcmItem* frameContent, DcmItem* cardiac,
                                     DcmItem* slice);

private:
    void lookThrough();
    bool isOtherObject(DcmItem& data);
    void readImage();
    void readPlainFrames();
    void becomeUnreadable(const std::string& message);

    std::string path;
    Kind kind = Kind::NotDicom;
    std::string kindName;
    std::string problem;
    std::string refusal; // for Other and ImageWithoutPixels: why the file alone is not read
    std::string sopClassUid;
    bool localizer = false;
    bool partiallyRead = false;
    std::unique_ptr<DcmFileFormat> file;
    std::unique_ptr<DicomFrameDecoder> decoder;
    std::string seriesUid;
    std::string seriesDescription;
    std::string seriesNumber;
    std::string modality;
    DicomIdentity identity;
    DicomPixelFormat format;
    unsigned int frameCount = 1;
    bool multiFrame = false;
    bool patientGeometry = true;
    std::vector<DicomFrameGeometry> frames;
    std::vector<std::string> notes;
};

} // namespace com::velorn::volumeio
