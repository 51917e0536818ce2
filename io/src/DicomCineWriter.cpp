#include <vlVolumeIO/DicomCineWriter.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <gdcmDataElement.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmAttribute.h>
#include <gdcmWriter.h>
#include <gdcmUIDGenerator.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <streambuf>

namespace com::velorn::volumeio {

namespace {

constexpr const char* kGreyByteClass = "1.2.840.10008.5.1.4.1.1.7.2";  // Multi-frame Grayscale Byte SC
constexpr const char* kTrueColourClass = "1.2.840.10008.5.1.4.1.1.7.4"; // Multi-frame True Color SC

// The stream GDCM writes through, buffered onto the temporary file. A failed write (a full
// disk) is kept as text and the rest of the object is dropped, while the stream itself stays
// good: GDCM asserts on a stream that goes bad under it.
class AtomicFileBuffer : public std::streambuf {
public:
    explicit AtomicFileBuffer(AtomicOutputFile& file) : file(file), buffer(1 << 16) { resetPut(); }

    const std::string& getFailure() const { return failure; }

protected:
    int_type overflow(int_type c) override
    {
        if (!flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return flush() ? 0 : -1; }

private:
    void resetPut() { setp(buffer.data(), buffer.data() + buffer.size()); }

    bool flush()
    {
        if (failure.empty()) {
            try {
                file.write(pbase(), static_cast<std::size_t>(pptr() - pbase()));
            } catch (const Throwable& e) {
                failure = e.what();
            }
        }
        resetPut();
        return true;
    }

    AtomicOutputFile& file;
    std::vector<char> buffer;
    std::string failure;
};

// DICOM values have even lengths: UIDs are padded with a zero byte, text with a space.
void put(gdcm::DataSet& data, std::uint16_t group, std::uint16_t element, std::string value)
{
    const gdcm::Tag tag(group, element);
    const gdcm::VR vr = gdcm::Global::GetInstance().GetDicts().GetDictEntry(tag).GetVR();
    if (value.size() % 2 != 0) value += vr == gdcm::VR::UI ? '\0' : ' ';
    gdcm::DataElement e(tag);
    e.SetVR(vr);
    e.SetByteValue(value.data(), static_cast<std::uint32_t>(value.size()));
    data.Replace(e);
}

template <std::uint16_t Group, std::uint16_t Element>
void putNumber(gdcm::DataSet& data, std::uint16_t value)
{
    gdcm::Attribute<Group, Element> a;
    a.SetValue(value);
    data.Replace(a.GetAsDataElement());
}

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
    if (!(description.framesPerSecond > 0.0) || !std::isfinite(description.framesPerSecond)) {
        throw RuntimeException("a DICOM cine needs a positive frame rate", kIllegalArgumentException);
    }
    gdcm::UIDGenerator generator;
    studyUid = description.identity.find(0x0020, 0x000d);
    if (studyUid.empty()) studyUid = generator.Generate();
    seriesUid = generator.Generate();
    instanceUid = generator.Generate();
    try {
        pixels.reserve(expectedFrames * width * height * channels);
    } catch (const std::bad_alloc&) {
        // Reserving is a hint; the frames themselves report running out of memory.
    } catch (const std::length_error&) {
    }
}

const char* DicomCineWriter::getSopClassUid() const { return channels == 1 ? kGreyByteClass : kTrueColourClass; }

void DicomCineWriter::addFrames(const std::vector<const std::uint8_t*>& newFrames)
{
    if (finished) throw RuntimeException("the DICOM object " + file.getTargetPath() + " is already written", kIllegalArgumentException);
    const std::size_t frameSize = std::size_t(width) * height * channels;
    // Value lengths are 32-bit, and 0xffffffff means "undefined".
    if ((pixels.size() + newFrames.size() * frameSize) >= std::numeric_limits<std::uint32_t>::max() - 1) {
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
    if (pixels.size() % 2 != 0) pixels.push_back(0); // pixel data have an even length

    // The plain writer: the image writer would add a spatial frame of reference (functional
    // groups of positions along a made-up slice axis) that a turning cine does not have.
    gdcm::Writer writer;
    gdcm::DataSet& data = writer.GetFile().GetDataSet();
    writer.GetFile().GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    putNumber<0x0028, 0x0002>(data, static_cast<std::uint16_t>(channels)); // Samples per Pixel
    put(data, 0x0028, 0x0004, channels == 1 ? "MONOCHROME2" : "RGB");
    if (channels == 3) putNumber<0x0028, 0x0006>(data, 0); // Planar Configuration: RGB RGB ...
    put(data, 0x0028, 0x0008, std::to_string(frames)); // Number of Frames
    putNumber<0x0028, 0x0010>(data, static_cast<std::uint16_t>(height));
    putNumber<0x0028, 0x0011>(data, static_cast<std::uint16_t>(width));
    putNumber<0x0028, 0x0100>(data, 8); // Bits Allocated, Stored, High Bit, unsigned
    putNumber<0x0028, 0x0101>(data, 8);
    putNumber<0x0028, 0x0102>(data, 7);
    putNumber<0x0028, 0x0103>(data, 0);
    gdcm::DataElement pixelData(gdcm::Tag(0x7fe0, 0x0010));
    pixelData.SetVR(gdcm::VR::OB);
    pixelData.SetByteValue(pixels.data(), static_cast<std::uint32_t>(pixels.size()));
    std::vector<char>().swap(pixels); // GDCM holds its own copy now
    data.Replace(pixelData);

    for (const DicomIdentity::Element& e : description.identity.elements) put(data, e.group, e.element, e.value);
    for (const DicomIdentity::Tag& tag : DicomIdentity::copiedTags()) {
        if (!data.FindDataElement(gdcm::Tag(tag.group, tag.element)) && !(tag.group == 0x0008 && tag.element == 0x0005)) {
            put(data, tag.group, tag.element, ""); // type 2: present, maybe empty
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);

    put(data, 0x0008, 0x0016, getSopClassUid());
    put(data, 0x0008, 0x0018, instanceUid);
    put(data, 0x0020, 0x000d, studyUid);
    put(data, 0x0020, 0x000e, seriesUid);
    put(data, 0x0008, 0x0008, "DERIVED\\SECONDARY");
    put(data, 0x0008, 0x0023, date); // Content Date and Time
    put(data, 0x0008, 0x0033, time);
    put(data, 0x0008, 0x0060, description.modality.empty() ? "OT" : description.modality);
    put(data, 0x0008, 0x0064, "WSD"); // converted on a workstation
    put(data, 0x0008, 0x103e, description.seriesDescription);
    put(data, 0x0008, 0x2111, "maximum-intensity projections of the volume turning about its slice axis");
    put(data, 0x0018, 0x1012, date); // Date and Time of Secondary Capture
    put(data, 0x0018, 0x1014, time);
    put(data, 0x0020, 0x0011, "");   // Series Number
    put(data, 0x0020, 0x0013, "1");  // Instance Number
    put(data, 0x0020, 0x0020, "");   // Patient Orientation: the frames turn
    put(data, 0x0028, 0x2110, "00"); // not lossy
    const double rate = description.framesPerSecond;
    put(data, 0x0018, 0x1063, decimal(1000.0 / rate, "%.6g")); // Frame Time, ms
    put(data, 0x0018, 0x0040, decimal(std::max(1.0, std::round(rate)), "%.0f")); // Cine Rate
    put(data, 0x0008, 0x2144, decimal(std::max(1.0, std::round(rate)), "%.0f")); // Recommended Display Frame Rate
    gdcm::Attribute<0x0028, 0x0009> frameIncrementPointer;
    const gdcm::Tag frameTime(0x0018, 0x1063); // frames follow each other by Frame Time
    frameIncrementPointer.SetValues(&frameTime, 1, true);
    data.Replace(frameIncrementPointer.GetAsDataElement());
    if (channels == 1) {
        put(data, 0x0028, 0x1052, "0"); // the bytes are the values shown
        put(data, 0x0028, 0x1053, "1");
        put(data, 0x0028, 0x1054, "US");
        put(data, 0x2050, 0x0020, "IDENTITY"); // Presentation LUT Shape
    }

    AtomicFileBuffer buffer(file);
    std::ostream stream(&buffer);
    writer.SetStream(stream);
    const bool written = writer.Write();
    stream.flush();
    if (!written || !stream || !buffer.getFailure().empty()) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": " +
                                   (buffer.getFailure().empty() ? std::string("GDCM could not write the object")
                                                                : buffer.getFailure()),
                               kIOException);
    }
    finished = true;
    file.commit();
}

} // namespace com::velorn::volumeio
