/*
 * Builds a multi-frame DICOM object of 8-bit grey or RGB frames and writes it to one file. The
 * constructor checks the format and fixes the UIDs, addFrames copies frames end to end into one
 * byte buffer, and finish turns buffer and description into a DCMTK data set, encodes it and
 * commits the file. Nothing is encoded before finish, so all frames stay in memory until then. At
 * least one frame must be added before finish, and once it has succeeded both calls throw.
 */
#include "DicomAttributes.h"

#include <vlVolumeIO/DicomCineWriter.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace com::velorn::volumeio {

namespace {

constexpr const char* kGreyByteClass = "1.2.840.10008.5.1.4.1.1.7.2";  // Multi-frame Grayscale Byte SC
constexpr const char* kTrueColourClass = "1.2.840.10008.5.1.4.1.1.7.4"; // Multi-frame True Color SC

// The return type matters: the characters are copied into a std::string before the local buffer
// goes away.
std::string newUid(const char* root)
{
    char uid[100];
    return dcmGenerateUniqueIdentifier(uid, root);
}

// DCMTK pads values to even lengths itself (UIDs with a zero byte, text with a space).
void put(DcmDataset& data, const DcmTagKey& tag, const std::string& value)
{
    // Replaces an element already in the data set, so of two puts with the same tag the later one
    // counts.
    const OFCondition put = data.putAndInsertString(tag, value.c_str());
    if (put.bad()) {
        throw RuntimeException("cannot write the DICOM element " + std::string(DcmTag(tag).getTagName()) + ": " + put.text(),
                               kIllegalArgumentException);
    }
}

// The local date and time as DICOM writes them: "20240102", "101500".
std::pair<std::string, std::string> dateAndTimeNow()
{
    // The clock is read once for both strings; two readings around midnight could pair the old
    // date with the new time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    return {date, time};
}

// The format must take exactly one double, for example 33.3333 for 1000.0 / 30 with "%.6g".
std::string decimal(double value, const char* format)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

DicomCineWriter::DicomCineWriter(const std::string& path, unsigned int w, unsigned int h, unsigned int channelCount,
                                 Description about, std::size_t expectedFrames)
    : file(path), width(w), height(h), channels(channelCount), description(std::move(about))
{
    if (width == 0 || height == 0 || width > kMaximumDimension || height > kMaximumDimension) {
        throw RuntimeException("a DICOM image of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels cannot be written: each side must be 1 to " + std::to_string(kMaximumDimension),
                               kIllegalArgumentException);
    }
    if (channels != 1 && channels != 3) {
        throw RuntimeException("DICOM frames are grey (1 channel) or RGB (3), not " + std::to_string(channels) + " channels",
                               kIllegalArgumentException);
    }
    // Written as !(x > 0) so that NaN is refused too; the rate is later a divisor for the frame
    // time.
    if (!(description.framesPerSecond > 0.0) || !std::isfinite(description.framesPerSecond)) {
        throw RuntimeException("a DICOM cine needs a positive frame rate", kIllegalArgumentException);
    }
    // With the source's study UID the new series joins the source's study; without one it gets a
    // study of its own. The series and the instance are new in either case.
    studyUid = description.identity.find(0x0020, 0x000d);
    if (studyUid.empty()) studyUid = newUid(SITE_STUDY_UID_ROOT);
    seriesUid = newUid(SITE_SERIES_UID_ROOT);
    instanceUid = newUid(SITE_INSTANCE_UID_ROOT);
    try {
        pixels.reserve(expectedFrames * width * height * channels);
    } catch (const std::bad_alloc&) {
        // Reserving is a hint; the frames themselves report running out of memory.
    } catch (const std::length_error&) {
    }
}

const char* DicomCineWriter::getSopClassUid() const { return channels == 1 ? kGreyByteClass : kTrueColourClass; }

// Each pointer must give width * height * channels readable bytes, rows without padding, for
// example 786,432 for 512 x 512 RGB. The bytes are copied, so the caller's buffers are needed only
// during the call.
void DicomCineWriter::addFrames(const std::vector<const std::uint8_t*>& newFrames)
{
    if (finished) throw RuntimeException("the DICOM object " + file.getTargetPath() + " is already written", kIllegalArgumentException);
    // The conversion comes first so that the whole product is computed in std::size_t, not in
    // unsigned int.
    const std::size_t frameSize = std::size_t(width) * height * channels;
    // Value lengths are 32-bit, and 0xffffffff means "undefined".
    if ((pixels.size() + newFrames.size() * frameSize) >= std::numeric_limits<std::uint32_t>::max() - 1) {
        // The largest total let through is 0xfffffffd bytes; putPixels pads that to 0xfffffffe,
        // the last even length below the reserved value. The test comes before the loop, so a call
        // that is too large adds no frame at all.
        throw RuntimeException("cannot write " + file.getTargetPath() + ": " + std::to_string(frames + newFrames.size()) +
                                   " frames of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels exceed the 4 GB of one DICOM pixel data element",
                               kIllegalArgumentException);
    }
    for (const std::uint8_t* frame : newFrames) {
        if (frame == nullptr) throw RuntimeException("a DICOM frame needs pixels, not a null buffer", kIllegalArgumentException);
        try {
            pixels.insert(pixels.end(), reinterpret_cast<const char*>(frame), reinterpret_cast<const char*>(frame) + frameSize);
        } catch (const std::bad_alloc&) {
            throw RuntimeException("cannot write " + file.getTargetPath() + ": not enough memory for the frames",
                                   kOutOfMemoryError);
        }
        // Counted only once its bytes are in, because putPixels writes this count as Number of
        // Frames and it has to match the pixel data.
        ++frames;
    }
}

void DicomCineWriter::finish()
{
    if (finished) throw RuntimeException("the DICOM object " + file.getTargetPath() + " is already written", kIllegalArgumentException);
    if (frames == 0) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": a cine needs at least one frame",
                               kIllegalArgumentException);
    }
    dicom::silenceDcmtkLog();
    DcmFileFormat object;
    DcmDataset& data = *object.getDataset();
    // One time stamp serves the study, the content and the secondary capture, so they agree.
    const auto [date, time] = dateAndTimeNow();
    putPixels(data);
    putPatientAndStudy(data, date, time);
    putSeriesAndImage(data, date, time);
    // The file is committed only after the whole object has been encoded; when encoding throws,
    // commit is not reached.
    writeObject(object);
    finished = true;
    file.commit();
}

void DicomCineWriter::putPixels(DcmDataset& data)
{
    data.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(channels));
    put(data, DCM_PhotometricInterpretation, channels == 1 ? "MONOCHROME2" : "RGB");
    if (channels == 3) data.putAndInsertUint16(DCM_PlanarConfiguration, 0); // RGB RGB ...
    put(data, DCM_NumberOfFrames, std::to_string(frames));
    // The casts rely on the constructor's limit: kMaximumDimension must stay within 65535, or a
    // larger side would wrap.
    data.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(height));
    data.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(width));
    data.putAndInsertUint16(DCM_BitsAllocated, 8);
    data.putAndInsertUint16(DCM_BitsStored, 8);
    // The top bit's position counted from 0, so one less than Bits Stored.
    data.putAndInsertUint16(DCM_HighBit, 7);
    data.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The frames move into DCMTK's element, padded to an even length, and leave the writer.
    auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixelData->setVR(EVR_OB);
    Uint8* bytes = nullptr;
    // A single grey frame of 3 x 3 pixels has 9 bytes and gets length 10, the tenth set to zero
    // below.
    const Uint32 length = static_cast<Uint32>(pixels.size() + pixels.size() % 2);
    if (pixelData->createUint8Array(length, bytes).bad() || bytes == nullptr) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": not enough memory for the frames", kOutOfMemoryError);
    }
    std::memcpy(bytes, pixels.data(), pixels.size());
    if (length > pixels.size()) bytes[length - 1] = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not do. Until here
    // the frames exist twice, so the peak is about double their size.
    std::vector<char>().swap(pixels);
    // The data set owns the element from here on, which is why the unique_ptr lets go of it.
    data.insert(pixelData.release(), true);
}

// The patient and the study of the source (or a new study made now), every copied element
// present (type 2), empty when the source has none.
void DicomCineWriter::putPatientAndStudy(DcmDataset& data, const std::string& date, const std::string& time) const
{
    // The source's values go in first, so that the loop below adds empty elements only for tags
    // still missing.
    for (const DicomIdentity::Element& e : description.identity.elements) put(data, DcmTagKey(e.group, e.element), e.value);
    for (const DicomIdentity::Tag& tag : DicomIdentity::copiedTags()) {
        const DcmTagKey key(tag.group, tag.element);
        // Specific Character Set is left out rather than written empty: its absence means the
        // default character set.
        if (!data.tagExists(key) && key != DCM_SpecificCharacterSet) data.insertEmptyElement(key); // type 2: present, maybe empty
    }
    // The same test as in the constructor. A study taken from the source keeps its own date and
    // time; today's would contradict the source's other series.
    if (description.identity.find(0x0020, 0x000d).empty()) {
        // A study of its own is made now.
        put(data, DCM_StudyDate, date);
        put(data, DCM_StudyTime, time);
    }
    put(data, DCM_StudyInstanceUID, studyUid);
}

void DicomCineWriter::putSeriesAndImage(DcmDataset& data, const std::string& date, const std::string& time) const
{
    // These two UIDs also go into the file's meta header, which DCMTK fills from the data set when
    // it writes.
    put(data, DCM_SOPClassUID, getSopClassUid());
    put(data, DCM_SOPInstanceUID, instanceUid);
    put(data, DCM_SeriesInstanceUID, seriesUid);
    put(data, DCM_ImageType, "DERIVED\\SECONDARY");
    put(data, DCM_ContentDate, date);
    put(data, DCM_ContentTime, time);
    put(data, DCM_Modality, description.modality.empty() ? "OT" : description.modality);
    put(data, DCM_ConversionType, "WSD"); // converted on a workstation
    put(data, DCM_SeriesDescription, description.seriesDescription);
    put(data, DCM_DerivationDescription, "maximum-intensity projections of the volume turning about its slice axis");
    put(data, DCM_DateOfSecondaryCapture, date);
    put(data, DCM_TimeOfSecondaryCapture, time);
    data.insertEmptyElement(DCM_SeriesNumber);
    data.insertEmptyElement(DCM_Laterality); // type 2C: a paired body part's side, which a projection does not know
    put(data, DCM_InstanceNumber, "1");
    data.insertEmptyElement(DCM_PatientOrientation); // the frames turn
    put(data, DCM_LossyImageCompression, "00");
    put(data, DCM_BurnedInAnnotation, description.burnedInAnnotation ? "YES" : "NO");
    const double rate = description.framesPerSecond;
    // Frame Time keeps fractions while the two rates below are whole numbers: 12.5 frames per
    // second give 80 ms and a rate of 13. The lower bound of 1 keeps a slow cine, such as 0.4,
    // from rounding to a rate of 0.
    put(data, DCM_FrameTime, decimal(1000.0 / rate, "%.6g")); // ms
    put(data, DCM_CineRate, decimal(std::max(1.0, std::round(rate)), "%.0f"));
    put(data, DCM_RecommendedDisplayFrameRate, decimal(std::max(1.0, std::round(rate)), "%.0f"));
    data.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime); // frames follow each other by Frame Time
    // Rescaling and the presentation LUT apply to grey values only, so RGB objects go without
    // them.
    if (channels == 1) {
        put(data, DCM_RescaleIntercept, "0"); // the bytes are the values shown
        put(data, DCM_RescaleSlope, "1");
        put(data, DCM_RescaleType, "US");
        put(data, DCM_PresentationLUTShape, "IDENTITY");
    }
}

// DCMTK writes the object (preamble, meta header from the data set, then the data set) into a
// buffer, which goes to the file whenever it is full.
void DicomCineWriter::writeObject(DcmFileFormat& object)
{
    std::vector<char> buffer(1 << 16);
    // The stream works in the buffer without owning it, so the buffer has to be declared first and
    // outlive it.
    DcmOutputBufferStream stream(buffer.data(), static_cast<offile_off_t>(buffer.size()));
    // Hands the filled part of the buffer to the file and frees the buffer for the next piece; it
    // may find nothing to write.
    const auto drain = [&] {
        void* chunk = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(chunk, length);
        if (length > 0) file.write(chunk, static_cast<std::size_t>(length));
    };
    // Resets the object's transfer state, which write relies on to continue where it stopped.
    object.transferInit();
    OFCondition written = EC_Normal;
    // EC_StreamNotifyClient means the buffer is full, not that writing failed: after draining, the
    // same call resumes. Any other result ends the loop and is judged below.
    while ((written = object.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr)) == EC_StreamNotifyClient) {
        drain();
    }
    object.transferEnd();
    if (written.bad()) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": DCMTK could not encode the object (" +
                                   written.text() + ")",
                               kIOException);
    }
    // What was encoded since the last full buffer is still in memory; without this last drain the
    // file would lack its end, or for a small object perhaps everything.
    stream.flush();
    drain();
}

} // namespace com::velorn::volumeio
