/*
 * Looks through one file, decides whether it is a readable grey image, and keeps the geometry and
 * descriptive attributes needed to place its frames. The constructor runs the whole inspection and
 * turns a RuntimeException into the Unreadable state, so that one bad file does not end the
 * reading of a folder. Inside it, a nesting scan comes before DCMTK's parser, then the object's
 * class is judged, and the image attributes and frame geometry are read last. Pixels are decoded
 * later, frame by frame, through a decoder made on first use. That decoder refers to the data set
 * held in file, so the two are let go together, after which the geometry remains but pixels can no
 * longer be read.
 */
#include "DicomImageFile.h"

#include "DicomAttributes.h"
#include "DicomFunctionalGroups.h"

#include <vlVolumeIO/DicomNestingScan.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace com::velorn::volumeio {

namespace {

using dicom::fail;

// The four letters follow a preamble of 128 bytes whose content is ignored. A file shorter than
// 132 bytes fails the read and counts as having no preamble.
bool hasPart10Preamble(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[132];
    return in.read(head, sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0;
}

// The numbers of an attribute from the macro's item when it has them, else from the data set.
std::vector<double> numbersFrom(const std::string& path, DcmItem* macro, DcmItem& top, std::uint16_t group,
                                std::uint16_t element, const char* name)
{
    std::vector<double> values;
    if (macro != nullptr) values = dicom::numbers(path, *macro, group, element, name);
    // An item that lacks the attribute, or holds it empty, is treated like a missing item.
    if (values.empty()) values = dicom::numbers(path, top, group, element, name);
    return values;
}

// A number of the element's text, or none when it is missing or not a finite number.
std::optional<double> optionalNumber(DcmItem* item, std::uint16_t group, std::uint16_t element)
{
    if (item == nullptr) return std::nullopt;
    const std::string value = dicom::text(*item, group, element);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so '12.5 ms' gives 12.5, while 'abc'
    // leaves end at the start and gives none. It also accepts 'nan' and 'inf', which isfinite
    // turns away.
    if (value.empty() || end == value.c_str() || !std::isfinite(number)) return std::nullopt;
    return number;
}

} // namespace

// Callers pass the macros for a frame of an enhanced image, with a null slice, or the data set as
// slice for a single-frame file. A null item yields no value, so the identifier stays unset for
// enhanced frames.
void DicomImageFile::readTemporalPosition(DicomFrameGeometry& g, DcmItem* frameContent, DcmItem* cardiac, DcmItem* slice)
{
    g.temporalPositionIndex = optionalNumber(frameContent != nullptr ? frameContent : slice, 0x0020, 0x9128);
    g.temporalPositionIdentifier = optionalNumber(slice, 0x0020, 0x0100);
    g.triggerTime = cardiac != nullptr ? optionalNumber(cardiac, 0x0020, 0x9153) : optionalNumber(slice, 0x0018, 0x1060);
}

// Each item may be null, in which case its attributes come from top; a plain slice passes null for
// all of them. The name in what begins the messages about missing values, for example 'frame 3'.
DicomFrameGeometry DicomImageFile::readGeometry(const std::string& path, const std::string& what, DcmItem* positionItem,
                                                DcmItem* orientationItem, DcmItem* measures, DcmItem* transformation,
                                                DcmItem* windowItem, DcmItem& top)
{
    const std::vector<double> position = numbersFrom(path, positionItem, top, 0x0020, 0x0032, "Image Position (Patient)");
    const std::vector<double> orientation =
        numbersFrom(path, orientationItem, top, 0x0020, 0x0037, "Image Orientation (Patient)");
    const std::vector<double> spacing = numbersFrom(path, measures, top, 0x0028, 0x0030, "Pixel Spacing");
    const std::vector<double> intercept = numbersFrom(path, transformation, top, 0x0028, 0x1052, "Rescale Intercept");
    const std::vector<double> slope = numbersFrom(path, transformation, top, 0x0028, 0x1053, "Rescale Slope");
    const std::vector<double> thickness = numbersFrom(path, measures, top, 0x0018, 0x0050, "Slice Thickness");
    if (position.size() != 3) fail(path, what + " has no Image Position (Patient) of three numbers");
    if (orientation.size() != 6) fail(path, what + " has no Image Orientation (Patient) of six numbers");
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // spacings.
    if (spacing.size() != 2 || !(spacing[0] > 0.0) || !(spacing[1] > 0.0)) {
        fail(path, what + " has no Pixel Spacing of two positive numbers");
    }
    DicomFrameGeometry g;
    g.position = GxVector3D<double>(position[0], position[1], position[2]);
    g.rowDirection = GxVector3D<double>(orientation[0], orientation[1], orientation[2]);
    g.columnDirection = GxVector3D<double>(orientation[3], orientation[4], orientation[5]);
    const double rowLength = std::sqrt(g.rowDirection.dotProduct(g.rowDirection));
    const double columnLength = std::sqrt(g.columnDirection.dotProduct(g.columnDirection));
    // Directions written with few decimals are slightly off unit length. A row of length 0.9995
    // passes, being off by 0.0005, and is rescaled below; one of 0.998 is refused.
    if (std::fabs(rowLength - 1.0) > 1e-3 || std::fabs(columnLength - 1.0) > 1e-3 ||
        std::fabs(g.rowDirection.dotProduct(g.columnDirection)) > 1e-3) {
        fail(path, "the Image Orientation (Patient) is not two perpendicular unit vectors");
    }
    // Both are brought to unit length so that positions computed along them, or along their cross
    // product, come out in true millimetres.
    g.rowDirection = (1.0 / rowLength) * g.rowDirection;
    g.columnDirection = (1.0 / columnLength) * g.columnDirection;
    g.rowSpacing = spacing[0];
    g.columnSpacing = spacing[1];
    // Without a rescale, slope 1 and intercept 0 leave the stored values as they are.
    g.slope = slope.empty() ? 1.0 : slope[0];
    g.intercept = intercept.empty() ? 0.0 : intercept[0];
    // A slope of 0 would give every pixel the value of the intercept, losing the image.
    if (g.slope == 0.0) fail(path, "the Rescale Slope is 0");
    // 0 stands for an unknown thickness; readPlainFrames tests for a positive value before using
    // it as a step.
    g.thickness = thickness.empty() ? 0.0 : thickness[0];
    // The display window is advice: one that cannot be read is left out, not refused.
    try {
        const std::vector<double> centre = numbersFrom(path, windowItem, top, 0x0028, 0x1050, "Window Center");
        const std::vector<double> width = numbersFrom(path, windowItem, top, 0x0028, 0x1051, "Window Width");
        // Centre and width are taken together or not at all. Where several windows are given, the
        // first is used.
        if (!centre.empty() && !width.empty() && width[0] > 0.0) {
            g.windowCenter = centre[0];
            g.windowWidth = width[0];
        }
    } catch (const RuntimeException&) {
    }
    return g;
}

DicomImageFile::DicomImageFile(const std::string& filePath) : path(filePath)
{
    dicom::silenceDcmtkLog();
    try {
        // Other exception types, such as a failed allocation, are not caught here and reach the
        // caller.
        lookThrough();
    } catch (const RuntimeException& e) {
        becomeUnreadable(e.getMessage());
    }
}

DicomImageFile::~DicomImageFile() = default;

// Puts the object into the Unreadable state from any point of the inspection. The UIDs gathered so
// far are kept, as they can still tell which series the file belongs to.
void DicomImageFile::becomeUnreadable(const std::string& message)
{
    kind = Kind::Unreadable;
    const std::string prefix = path + ": ";
    // Messages thrown through fail already begin with the path, and refuseUnlessImage passes the
    // problem to fail again. Cutting the prefix keeps the path from appearing twice.
    problem = message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
    frames.clear();
    decoder.reset();
    file.reset();
}

void DicomImageFile::lookThrough()
{
    const bool part10 = hasPart10Preamble(path);
    // Has to run before loadFile: the limits below turn a file away before DCMTK parses its
    // sequences.
    const DicomNestingScan::Result nesting = DicomNestingScan::scan(path);
    if (nesting.depth > DicomNestingScan::kDeepestReadable) {
        kind = Kind::Other;
        kindName = "sequences nested more than " + std::to_string(DicomNestingScan::kDeepestReadable) + " levels deep";
        refusal = "the sequences of this DICOM file nest more than " + std::to_string(DicomNestingScan::kDeepestReadable) +
                  " levels deep, deeper than any real object; it is not read";
        return;
    }
    if (nesting.rereadsTooOften) {
        kind = Kind::Other;
        kindName = "values that overlap the elements after them over and over";
        refusal = "values of this DICOM file that begin like sequences overlap the elements after them over and over, so "
                  "that how deep it nests cannot be told before it is parsed; it is not read";
        return;
    }
    if (nesting.deflatedValueBeyondEnd) {
        // No UID has been read at this point, so partiallyRead records that the missing series UID
        // does not mean the file has none.
        partiallyRead = true;
        becomeUnreadable("this DICOM slice cannot be read: the file is damaged or truncated (a value of its deflated data set "
                         "claims more bytes than the data set holds)");
        return;
    }
    if (nesting.inflatesTooFar) {
        kind = Kind::Other;
        kindName = "deflated data set of more than 1 GiB";
        refusal = "the deflated data set inflates to more than 1 GiB; it is not read";
        return;
    }
    file = std::make_unique<DcmFileFormat>();
    // The syntax and the presence of a meta header are detected, so files without a preamble can
    // load too. Values longer than DCM_MaxReadLength stay on disk until they are asked for, which
    // keeps looking through a folder cheap but needs the file to stay in place until its pixels
    // are read.
    const OFCondition loaded = file->loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
    DcmDataset& data = *file->getDataset();
    // What DCMTK read before an error stays in the data set: enough to tell whose file it was.
    seriesUid = dicom::uid(data, 0x0020, 0x000e);
    sopClassUid = dicom::uid(data, 0x0008, 0x0016);
    // A data set cut off before its SOP Class UID may still have the same UID in the meta header,
    // as Media Storage SOP Class UID.
    if (sopClassUid.empty()) sopClassUid = dicom::uid(*file->getMetaInfo(), 0x0002, 0x0002);
    if (loaded.bad()) {
        partiallyRead = true;
        // The UIDs were copied out above, so the data set can go. A file without the preamble then
        // returns with kind as it was on entry.
        file.reset();
        // Without the preamble nothing says the file was meant to be DICOM.
        if (!part10) return;
        becomeUnreadable(std::string("this DICOM slice cannot be read: the file is damaged or truncated (") + loaded.text() + ")");
        return;
    }
    // Comes before the pixel checks, so that reports, colour images and the like are named as what
    // they are. It depends on sopClassUid having been set above.
    if (isOtherObject(data)) {
        kind = Kind::Other;
        file.reset();
        return;
    }
    // The tags are tried in turn. When none exists pixelTag ends as the last one tried, which is
    // why hasPixels asks once more.
    DcmTagKey pixelTag = DCM_PixelData;
    if (!data.tagExists(pixelTag)) pixelTag = DCM_FloatPixelData;
    if (!data.tagExists(pixelTag)) pixelTag = DCM_DoubleFloatPixelData;
    const bool hasPixels = data.tagExists(pixelTag);
    const bool hasSize = data.tagExists(DCM_Rows) && data.tagExists(DCM_Columns);
    if (!hasPixels) {
        // A slice that has a size and a position but no pixels keeps its geometry, so that a gap
        // in its series can be explained.
        if (hasSize && data.tagExists(DCM_ImagePositionPatient)) {
            try {
                frames = {readGeometry(path, "the slice", nullptr, nullptr, nullptr, nullptr, nullptr, data)};
                // Set after readGeometry has succeeded. If that throws, kind is unchanged and the
                // next condition files the object under Other.
                kind = Kind::ImageWithoutPixels;
                kindName = "slice without pixel data";
                refusal = "the DICOM slice has no pixel data";
            } catch (const RuntimeException&) {
            }
        }
        // Either the preamble or one of the two UIDs is enough evidence of DICOM. DCMTK can load
        // some other files without an error, and those keep the kind they came in with.
        if (kind != Kind::ImageWithoutPixels && (part10 || !seriesUid.empty() || !sopClassUid.empty())) {
            const char* className = dcmFindNameOfUID(sopClassUid.c_str(), nullptr);
            kind = Kind::Other;
            kindName = std::string("object without pixel data") + (className != nullptr ? std::string(" (") + className + ")" : "");
            refusal = "this DICOM object has no pixel data";
        }
        file.reset();
        return;
    }
    if (!hasSize) {
        file.reset();
        if (!part10) return;
        // The constructor catches this, so a file with the preamble becomes Unreadable instead of
        // being passed over.
        fail(path, "the slice has pixel data but no Rows and Columns");
    }
    format.floatElement = pixelTag != DCM_PixelData;
    readImage();
    // Reached when readImage did not throw, so an Image has supported pixels and a geometry for
    // its frames.
    kind = Kind::Image;
}

// Objects that are not grey images by their SOP class (or the DICOMDIR's records), and colour
// images by their samples and photometric interpretation.
bool DicomImageFile::isOtherObject(DcmItem& data)
{
    struct Family {
        const char* uid;
        bool prefix; // the classes whose UIDs begin so
        const char* name;
    };
    // The first match wins, so an exact UID must stand before a prefix that covers it: key object
    // selection ends in 88.59 and would otherwise be called a structured report. Raw data is
    // matched exactly so that 66.4, segmentation, does not fall under it.
    static const Family families[] = {
        {"1.2.840.10008.1.3.10", false, "DICOMDIR"},
        {"1.2.840.10008.5.1.4.1.1.88.59", false, "key object selection"},
        {"1.2.840.10008.5.1.4.1.1.88.", true, "structured report"},
        {"1.2.840.10008.5.1.4.1.1.11.", true, "presentation state"},
        {"1.2.840.10008.5.1.4.1.1.104.1", false, "encapsulated PDF"},
        {"1.2.840.10008.5.1.4.1.1.104.", true, "encapsulated document"},
        {"1.2.840.10008.5.1.4.1.1.66", false, "raw data"},
        {"1.2.840.10008.5.1.4.1.1.66.4", false, "segmentation"},
        {"1.2.840.10008.5.1.4.1.1.9.", true, "waveform"},
    };
    for (const Family& f : families) {
        const bool match = f.prefix ? sopClassUid.compare(0, std::strlen(f.uid), f.uid) == 0 : sopClassUid == f.uid;
        if (match) {
            kindName = f.name;
            break;
        }
    }
    // Catches a directory whose SOP class is missing or not in the table.
    if (kindName.empty() && data.tagExists(DCM_DirectoryRecordSequence)) kindName = "DICOMDIR";
    if (!kindName.empty()) {
        // The article depends on the first letter: 'encapsulated PDF' takes 'an', and the other
        // names take 'a'.
        refusal = "this DICOM object is " + std::string(kindName[0] == 'e' ? "an " : "a ") + kindName + ", not a grey image";
        return true;
    }
    const std::uint16_t samples = dicom::unsignedShort(data, DCM_SamplesPerPixel, 1);
    const std::string photometric = dicom::text(data, 0x0028, 0x0004);
    // A missing Photometric Interpretation counts as grey, and a missing Samples per Pixel as 1,
    // so sparse headers are not refused for that.
    const bool grey = photometric.empty() || photometric == "MONOCHROME1" || photometric == "MONOCHROME2";
    // One sample with a photometric such as PALETTE COLOR is still a colour image. Counts such as
    // 2 or 4 pass through here and are refused by readImage, which makes the file Unreadable and
    // not Other.
    if (samples == 3 || (samples == 1 && !grey)) {
        const std::string shown = photometric.empty() ? "3 samples per pixel" : dicom::printable(photometric);
        kindName = "colour image (" + shown + ")";
        refusal = samples == 3 ? "colour images (3 samples per pixel) are not supported"
                               : "colour images (" + shown + ") are not supported";
        return true;
    }
    return false;
}

void DicomImageFile::refuseUnlessImage() const
{
    // fail throws, so no case runs on into the next.
    switch (kind) {
    case Kind::Image: return;
    case Kind::Unreadable: fail(path, problem);
    case Kind::NotDicom: fail(path, "not a DICOM image");
    default: fail(path, refusal);
    }
}

// Checks run from the cheapest to the dearest: the header values first, then the capacity of the
// pixel data, and the geometry of the frames last. Each failure throws and leaves it to the
// constructor to reset what was filled in.
void DicomImageFile::readImage()
{
    DcmDataset& data = *file->getDataset();
    Sint32 declaredFrames = 1;
    if (data.findAndGetSint32(DCM_NumberOfFrames, declaredFrames).bad()) declaredFrames = 1;
    // Must precede the cast: -1 would turn into 4294967295 frames.
    if (declaredFrames < 1) fail(path, "the Number of Frames (" + std::to_string(declaredFrames) + ") is not a positive number");
    frameCount = static_cast<unsigned int>(declaredFrames);
    const std::uint16_t samples = dicom::unsignedShort(data, DCM_SamplesPerPixel, 1);
    if (samples != 1) {
        fail(path, "images of " + std::to_string(samples) + " samples per pixel are not supported; only grey images of 1 are");
    }
    const std::uint16_t allocated = dicom::unsignedShort(data, DCM_BitsAllocated, 0);
    const bool isSigned = dicom::unsignedShort(data, DCM_PixelRepresentation, 0) == 1;
    bool known = true;
    if (format.floatElement) {
        format.type = data.tagExists(DCM_FloatPixelData) ? DicomPixelType::Float32 : DicomPixelType::Float64;
        // The element decides the type, and Bits Allocated has to agree: 32 for Float Pixel Data,
        // 64 for Double Float Pixel Data.
        known = allocated == (format.type == DicomPixelType::Float32 ? 32 : 64);
    } else if (allocated == 8) {
        format.type = isSigned ? DicomPixelType::Int8 : DicomPixelType::UInt8;
    } else if (allocated == 16) {
        format.type = isSigned ? DicomPixelType::Int16 : DicomPixelType::UInt16;
    } else if (allocated == 32) {
        format.type = isSigned ? DicomPixelType::Int32 : DicomPixelType::UInt32;
    } else {
        known = false;
    }
    if (!known) fail(path, "the pixel data (" + std::to_string(allocated) + " bits allocated) are not supported");
    format.columns = dicom::unsignedShort(data, DCM_Columns, 0);
    format.rows = dicom::unsignedShort(data, DCM_Rows, 0);
    if (format.columns == 0 || format.rows == 0) fail(path, "the image has no pixels (" + format.sizeText() + ")");
    // Without Bits Stored all allocated bits count, and without High Bit the stored bits are taken
    // to start at bit 0. With 16 allocated and 12 stored the high bit becomes 11.
    format.bitsStored = dicom::unsignedShort(data, DCM_BitsStored, allocated);
    format.highBit = dicom::unsignedShort(data, DCM_HighBit, static_cast<std::uint16_t>(format.bitsStored - 1));
    // Before anything is made per frame: a Number of Frames the pixel data cannot hold is refused.
    DicomFrameDecoder::checkCapacity(path, data, format, frameCount);

    seriesDescription = dicom::printable(dicom::text(data, 0x0008, 0x103e));
    seriesNumber = dicom::printable(dicom::text(data, 0x0020, 0x0011));
    modality = dicom::printable(dicom::text(data, 0x0008, 0x0060));
    for (const DicomIdentity::Tag& tag : DicomIdentity::copiedTags()) {
        std::string value = dicom::text(data, tag.group, tag.element);
        // Empty attributes are left out; DicomIdentity::find returns an empty string for them all
        // the same.
        if (!value.empty()) identity.elements.push_back({tag.group, tag.element, std::move(value)});
    }
    // Image Type holds several values in one text, such as ORIGINAL\PRIMARY\LOCALIZER, so the word
    // is searched for anywhere in it.
    localizer = dicom::text(data, 0x0008, 0x0008).find("LOCALIZER") != std::string::npos;
    // A file of one frame with functional groups counts as multi-frame as well.
    multiFrame = frameCount > 1 || DicomFunctionalGroups::present(data);
    if (DicomFunctionalGroups::present(data)) {
        DicomFunctionalGroups groups = DicomFunctionalGroups::read(path, data, frameCount);
        // The list may be shorter than frameCount when one stack of several was kept. frameCount
        // still describes the pixel data as a whole, and each geometry's frame number points into
        // it.
        frames = std::move(groups.frames);
        notes = std::move(groups.notes);
    } else if (frameCount == 1) {
        frames = {readGeometry(path, "the slice", nullptr, nullptr, nullptr, nullptr, nullptr, data)};
        // The data set is passed as the slice, so all three temporal values are looked up at its
        // top level.
        readTemporalPosition(frames.front(), nullptr, nullptr, &data);
    } else {
        readPlainFrames();
    }
}

// A multi-frame image without functional groups: one Image Plane module for all frames, or none.
void DicomImageFile::readPlainFrames()
{
    DcmDataset& data = *file->getDataset();
    DicomFrameGeometry first;
    std::string how;
    // One of the two attributes is enough to claim a patient geometry. If the other is missing
    // readGeometry throws, and the image is refused instead of being placed by guesswork.
    if (data.tagExists(DCM_ImagePositionPatient) || data.tagExists(DCM_ImageOrientationPatient)) {
        first = readGeometry(path, "the image", nullptr, nullptr, nullptr, nullptr, nullptr, data);
        const std::vector<double> between = dicom::numbers(path, data, 0x0018, 0x0088, "Spacing Between Slices");
        double step = 1.0;
        how = "1 mm apart (no Spacing Between Slices or Slice Thickness to go by)";
        // The spacing between slices is preferred because slices may overlap or leave gaps, which
        // their thickness does not show. A zero or negative spacing is passed over.
        if (!between.empty() && between[0] > 0.0) {
            step = between[0];
            how = dicom::millimetres(step) + " apart (its Spacing Between Slices)";
        } else if (first.thickness > 0.0) {
            step = first.thickness;
            how = dicom::millimetres(step) + " apart (its Slice Thickness)";
        }
        GxVector3D<double> normal = first.rowDirection.crossProduct(first.columnDirection);
        normal.normalize();
        // Every frame starts as a copy of the shared geometry, including spacing, rescale and
        // window; just the number and the position differ.
        frames.assign(frameCount, first);
        for (unsigned int f = 0; f < frameCount; ++f) {
            frames[f].frame = f;
            // Frame 0 keeps the position given in the file. With a step of 2.5 mm, frame 4 lies 10
            // mm further along the normal.
            frames[f].position = first.position + (step * f) * normal;
        }
        notes.push_back(path + ": the " + std::to_string(frameCount) +
                        " frames share one Image Position (Patient); they are stacked " + how +
                        " along the slice normal");
        return;
    }
    // Marks the positions below as made up, so that they are not taken for places in the patient.
    patientGeometry = false;
    first.rowDirection = GxVector3D<double>(1, 0, 0);
    first.columnDirection = GxVector3D<double>(0, 1, 0);
    first.rowSpacing = first.columnSpacing = 1.0;
    const std::vector<double> spacing = dicom::numbers(path, data, 0x0028, 0x0030, "Pixel Spacing");
    // Pixel Spacing is optional here, unlike in readGeometry: without two positive numbers the
    // pixels stay 1 mm wide and high.
    if (spacing.size() == 2 && spacing[0] > 0.0 && spacing[1] > 0.0) {
        first.rowSpacing = spacing[0];
        first.columnSpacing = spacing[1];
    }
    const std::vector<double> slope = dicom::numbers(path, data, 0x0028, 0x1053, "Rescale Slope");
    const std::vector<double> intercept = dicom::numbers(path, data, 0x0028, 0x1052, "Rescale Intercept");
    if (!slope.empty()) first.slope = slope[0];
    if (!intercept.empty()) first.intercept = intercept[0];
    if (first.slope == 0.0) fail(path, "the Rescale Slope is 0");
    frames.assign(frameCount, first);
    for (unsigned int f = 0; f < frameCount; ++f) {
        frames[f].frame = f;
        // The frame number serves as the z coordinate in millimetres, so frame 10 lies at z = 10.
        frames[f].position = GxVector3D<double>(0, 0, f);
    }
    OFString sopClass;
    data.findAndGetOFString(DCM_SOPClassUID, sopClass);
    // For a UID that DCMTK does not know the name is null, and the note then goes without it.
    const char* className = dcmFindNameOfUID(sopClass.c_str(), nullptr);
    notes.push_back(path + ": the " + std::to_string(frameCount) + " frames" +
                    (className != nullptr ? std::string(" of this ") + className : std::string()) +
                    " carry no patient geometry; they are read as slices 1 mm apart, stacked towards the head, with x towards "
                    "the patient's left and y towards the back" +
                    (spacing.size() == 2 ? "" : ", and pixels of 1 mm"));
}

// Fills pixels with one frame, numbered from 0 within the file and not within the kept stack. The
// vector is resized as needed, so a caller can reuse it from frame to frame.
void DicomImageFile::readPixels(unsigned int frame, std::vector<char>& pixels)
{
    if (!file) fail(path, "the file's pixel data are no longer held");
    // Made once and kept: its constructor checks the pixel data as a whole, and it counts the
    // damaged frames for getDecodingNote.
    if (!decoder) decoder = std::make_unique<DicomFrameDecoder>(path, *file->getDataset(), format, frameCount);
    try {
        // The decoder may write one byte more than the frame holds. A frame of 25 bytes gets room
        // for 26 and is cut back to 25 after decoding.
        pixels.resize(static_cast<std::size_t>(format.frameRoom()));
    } catch (const std::bad_alloc&) {
        // Rethrown with the path and its own error code, so that a lack of memory can be told from
        // a damaged file.
        throw RuntimeException(path + ": not enough memory for the pixel data", kOutOfMemoryError);
    }
    decoder->decode(frame, pixels.data());
    pixels.resize(static_cast<std::size_t>(format.frameBytes()));
}

std::string DicomImageFile::getDecodingNote() const
{
    // The count lives in the decoder, so this must be asked after the frames were decoded and
    // before release. Without a decoder there is nothing to report.
    if (!decoder || decoder->getDamagedFrames() == 0) return "";
    const unsigned int damaged = decoder->getDamagedFrames();
    return path + ": the JPEG data of " +
           (multiFrame ? std::to_string(damaged) + (damaged == 1 ? " frame are" : " frames are") : std::string("the slice are")) +
           " damaged; DCMTK's decoder decoded what it could read and filled in the rest (it said: " +
           decoder->getFirstDecoderWarning() + ")";
}

// Frees the parsed data set once the pixels are no longer wanted. Geometry, identity and notes are
// separate members and stay usable, while a later readPixels throws.
void DicomImageFile::release()
{
    // The decoder goes first because it holds a reference into the data set that file owns.
    decoder.reset();
    file.reset();
}

} // namespace com::velorn::volumeio
