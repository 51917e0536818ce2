#include <vlVolumeIO/DicomNestingScan.h>

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace com::velorn::volumeio {

namespace {

constexpr std::uint32_t kUndefinedLength = 0xffffffff;
constexpr std::uint16_t kItemGroup = 0xfffe;
constexpr std::uint16_t kItem = 0xe000;
constexpr std::uint16_t kItemDelimitation = 0xe00d;
constexpr std::uint16_t kSequenceDelimitation = 0xe0dd;
const char* const kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

// The file's bytes by offset, through a cache of one block: the readings go over the same
// element headers again and again, and skip values with a jump.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) : descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat status {};
        if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
            error = std::strerror(errno);
            return;
        }
        length = static_cast<std::uint64_t>(status.st_size);
    }
    ~FileBytes()
    {
        if (descriptor >= 0) ::close(descriptor);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const std::string& getError() const { return error; }
    std::uint64_t size() const { return length; }

    // n bytes from offset, all of them or none.
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n)
    {
        if (offset > length || n > length - offset) return false;
        while (n > 0) {
            if (offset < blockStart || offset >= blockStart + blockBytes) {
                if (!fill(offset - offset % kBlock)) return false;
            }
            const std::size_t at = static_cast<std::size_t>(offset - blockStart);
            const std::size_t part = std::min(n, blockBytes - at);
            std::memcpy(out, block.data() + at, part);
            out += part;
            offset += part;
            n -= part;
        }
        return true;
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;

    bool fill(std::uint64_t start)
    {
        block.resize(kBlock);
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - start));
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(descriptor, block.data() + got, wanted - got, static_cast<off_t>(start + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        blockStart = start;
        blockBytes = got;
        return true;
    }

    int descriptor = -1;
    std::string error;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> block;
    std::uint64_t blockStart = 0;
    std::size_t blockBytes = 0;
};

// The element stream from an offset of the file on: the file's own bytes, or a deflated data
// set inflated as it is read (raw deflate, as DCMTK expects). Positions count the stream's bytes
// (inflated ones for a deflated data set) from the offset.
class ByteStream {
public:
    ByteStream(FileBytes& bytes, std::uint64_t start, bool inflating)
        : file(bytes), offset(start), deflated(inflating)
    {
        if (!deflated) return;
        inflater = std::make_unique<z_stream>();
        std::memset(inflater.get(), 0, sizeof(z_stream));
        if (inflateInit2(inflater.get(), -MAX_WBITS) != Z_OK) {
            inflater.reset();
            finished = true;
        }
        input.resize(16 * 1024);
        output.resize(64 * 1024);
    }
    ~ByteStream()
    {
        if (inflater) inflateEnd(inflater.get());
    }
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    std::uint64_t position() const { return at; }
    // Where the next byte lies in the file; only for a stream that is not inflated.
    std::uint64_t filePosition() const { return offset + at; }
    bool inflatesTooFar() const { return tooFar; }
    bool canSeek() const { return !deflated; }
    // The bytes left, as far as they are known (an inflated stream's are not).
    bool fits(std::uint64_t n) const { return deflated || (offset + at <= file.size() && n <= file.size() - offset - at); }

    bool peek(std::uint8_t* out, std::size_t n)
    {
        if (!deflated) return file.read(offset + at, out, n);
        if (!have(n)) return false;
        std::memcpy(out, output.data() + pending, n);
        return true;
    }

    bool read(std::uint8_t* out, std::size_t n)
    {
        if (!peek(out, n)) return false;
        consume(n);
        return true;
    }

    bool skip(std::uint64_t n)
    {
        if (!deflated) {
            if (!fits(n)) return false;
            at += n;
            return true;
        }
        while (n > 0) {
            if (!have(1)) return false;
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, available - pending));
            consume(part);
            n -= part;
        }
        return true;
    }

    // Only for a stream that is not inflated.
    void seek(std::uint64_t position) { at = position; }

private:
    void consume(std::size_t n)
    {
        at += n;
        if (deflated) pending += n;
    }

    // At least n inflated bytes waiting (n is small, or 1).
    bool have(std::size_t n)
    {
        while (available - pending < n) {
            if (finished) return false;
            std::memmove(output.data(), output.data() + pending, available - pending);
            available -= pending;
            pending = 0;
            if (inflater->avail_in == 0) {
                const std::uint64_t left = file.size() > inputOffset + offset ? file.size() - inputOffset - offset : 0;
                const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), left));
                if (part == 0 && !padded) {
                    // DCMTK gives zlib one zero byte after the file's last, so that a stream
                    // without its end still ends; that byte can inflate to more of the data set.
                    padded = true;
                    input[0] = 0;
                    inflater->next_in = input.data();
                    inflater->avail_in = 1;
                } else if (part == 0 || !file.read(offset + inputOffset, input.data(), part)) {
                    finished = true;
                    return false;
                } else {
                    inputOffset += part;
                    inflater->next_in = input.data();
                    inflater->avail_in = static_cast<uInt>(part);
                }
            }
            inflater->next_out = output.data() + available;
            inflater->avail_out = static_cast<uInt>(output.size() - available);
            const int status = inflate(inflater.get(), Z_NO_FLUSH);
            const std::size_t made = output.size() - available - inflater->avail_out;
            available += made;
            inflated += made;
            if (inflated > DicomNestingScan::kLargestInflatedDataSet) {
                tooFar = true;
                finished = true;
                return false;
            }
            if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) finished = true;
            if (status == Z_BUF_ERROR && made == 0 && inflater->avail_in != 0) finished = true;
        }
        return true;
    }

    FileBytes& file;
    std::uint64_t offset;
    bool deflated;
    std::uint64_t at = 0;
    std::unique_ptr<z_stream> inflater;
    std::vector<std::uint8_t> input;
    std::uint64_t inputOffset = 0;
    std::vector<std::uint8_t> output;
    std::size_t pending = 0;   // output[pending, available) is not read yet
    std::size_t available = 0;
    std::uint64_t inflated = 0;
    bool finished = false;
    bool padded = false;
    bool tooFar = false;
};

struct Encoding {
    bool explicitVr = true;
    bool bigEndian = false;
};
constexpr Encoding kImplicitLittle{false, false};
constexpr Encoding kExplicitLittle{true, false};
constexpr Encoding kExplicitBig{true, true};
constexpr Encoding kImplicitBig{false, true}; // no transfer syntax, but DCMTK may take a file without one so

std::uint16_t word(const std::uint8_t* p, bool bigEndian)
{
    return static_cast<std::uint16_t>(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
}

std::uint32_t longWord(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
                     : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
}

// Explicit VRs followed by two reserved bytes and a 4-byte length, by DCMTK's own table of VRs:
// the standard ones of that form, any other two capital letters (read as UN, unknown is set),
// and also the lower-case names DCMTK uses inside for values of more than one VR ("ox", "lt",
// "px"), which a damaged file may carry as well; every other VR has a 2-byte length. DCMTK looks
// a name up by going through its table, so its answers for all 65,536 two-byte names are taken
// once, and each element looks its VR up by its two bytes.
class VrLengths {
public:
    static const VrLengths& table()
    {
        static const VrLengths lengths;
        return lengths;
    }

    bool hasLongLength(const std::uint8_t* vr, bool& unknown) const
    {
        const std::uint8_t kind = kinds[static_cast<std::size_t>(vr[0]) | static_cast<std::size_t>(vr[1]) << 8];
        unknown = (kind & kUnknown) != 0;
        return (kind & kLong) != 0;
    }

private:
    static constexpr std::uint8_t kLong = 1;
    static constexpr std::uint8_t kUnknown = 2;

    VrLengths() : kinds(std::size_t(1) << 16)
    {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const char name[3] = {static_cast<char>(i & 0xff), static_cast<char>(i >> 8), '\0'};
            const DcmVR dcmtks(name);
            kinds[i] = static_cast<std::uint8_t>((dcmtks.usesExtendedLengthEncoding() ? kLong : 0) |
                                                 (dcmtks.getEVR() == EVR_UNKNOWN ? kUnknown : 0));
        }
    }

    std::vector<std::uint8_t> kinds; // by the name's first byte and, above it, its second
};

// One open container of the reading.
struct Frame {
    enum class Kind { DataSet, Sequence, Item };
    Kind kind = Kind::DataSet;
    bool undefined = true;  // ends at its delimitation item; else at end
    std::uint64_t end = 0;
    Encoding encoding;
    // A value DCMTK may keep as bytes (one of defined length that only begins like a sequence):
    // what does not parse in it ends it, and the reading goes on after it.
    bool speculative = false;
    bool pixelItems = false; // encapsulated pixel data: its items hold fragments, not elements
};

// How a reading takes the file: the encoding of its meta group, where that group ends, the
// encoding of the data set, and whether the data set is inflated first.
struct Reading {
    Encoding meta;
    bool metaEndsByGroupLength = false;
    Encoding data;
    bool inflate = false;
};

// Each element of at least 8 bytes takes a step, its container's end at most one more: a walk
// that reads every byte once takes no more steps than a quarter of the bytes it reaches, the
// allowance below and a half of them twice as many.
constexpr std::uint64_t kStepsBeforeRereading = 1 << 16;

class Walk {
public:
    Walk(FileBytes& bytes, std::uint64_t start, const Reading& how, unsigned int enough)
        : file(bytes), reading(how), limit(enough), stream(std::make_unique<ByteStream>(bytes, start, false))
    {
        Frame top;
        top.encoding = reading.meta;
        frames.push_back(top);
    }

    // The deepest level reached, up to limit + 1.
    unsigned int run()
    {
        std::uint64_t steps = 0, furthest = 0;
        while (deepest <= limit) {
            if (!step()) break;
            // Going back to the end of a value read as a sequence reads the elements after it
            // again; where that happens over and over, the walk would be quadratic.
            furthest = std::max(furthest, stream->position());
            if (++steps > kStepsBeforeRereading + furthest / 2) {
                rereading = true;
                break;
            }
        }
        return deepest;
    }

    bool rereadsTooOften() const { return rereading; }

    bool inflatesTooFar() const { return stream->inflatesTooFar(); }
    bool hasValueBeyondEnd() const { return valueBeyondEnd; }
    // Whether the meta group's length puts its end elsewhere than the first element of another
    // group did: only then does a reading that ends it by its length differ.
    bool metaEndsElsewhereByGroupLength() const { return metaLengthEnd != 0 && metaLengthEnd != dataSetAt; }

private:
    // One element, or the end of a container; false when the reading is over.
    bool step()
    {
        Frame& frame = frames.back();
        if (!frame.undefined && stream->position() >= frame.end) return close();
        if (frames.size() == 1 && inMeta && metaEndsHere()) return startDataSet();

        std::uint8_t head[4];
        if (!stream->read(head, 4)) return frames.size() == 1 ? false : failed();
        const bool big = frame.encoding.bigEndian;
        const std::uint16_t group = word(head, big), element = word(head + 2, big);
        // Other elements of the items' group are elements like any other to DCMTK.
        if (group == kItemGroup && (element == kItem || element == kItemDelimitation || element == kSequenceDelimitation)) {
            return itemTag(element);
        }
        if (frame.kind == Frame::Kind::Sequence) return failed(); // DCMTK: only items belong in a sequence

        std::uint32_t length = 0;
        bool unknownVr = false, un = false, sq = false;
        std::uint8_t field[8];
        if (frame.encoding.explicitVr) {
            if (!stream->read(field, 2)) return failed();
            const bool longLength = VrLengths::table().hasLongLength(field, unknownVr);
            un = unknownVr || (field[0] == 'U' && field[1] == 'N');
            sq = field[0] == 'S' && field[1] == 'Q';
            if (longLength) { // two reserved bytes, then the length
                if (!stream->read(field + 2, 6)) return failed();
                length = longWord(field + 4, big);
            } else {
                if (!stream->read(field + 2, 2)) return failed();
                length = word(field + 2, big);
            }
        } else {
            if (!stream->read(field, 4)) return failed();
            length = longWord(field, big);
        }
        if (inMeta && group == 0x0002 && element == 0x0000 && length == 4) return groupLength();
        if (inMeta && group == 0x0002 && element == 0x0010 && length != kUndefinedLength && !transferSyntaxRead) {
            return transferSyntax(length);
        }

        if (length == kUndefinedLength) {
            Frame sequence;
            sequence.kind = Frame::Kind::Sequence;
            // An undefined length of VR UN (or one DCMTK does not know) holds implicit VR little
            // endian items; undefined pixel data are encapsulated fragments.
            sequence.encoding = frame.encoding.explicitVr && un ? kImplicitLittle : frame.encoding;
            sequence.pixelItems = group == 0x7fe0 && element == 0x0010;
            sequence.speculative = frame.speculative;
            return open(sequence);
        }
        if (!frame.undefined && stream->position() + length > frame.end) return failed();
        // DCMTK makes a sequence of an element of VR SQ (or, in implicit VR, of its dictionary's
        // SQ) before it reads a byte of it, whatever follows and however long it claims to be.
        const bool parsed = frame.encoding.explicitVr ? sq : DcmTag(DcmTagKey(group, element)).getEVR() == EVR_SQ;
        if (parsed) {
            Frame sequence;
            sequence.kind = Frame::Kind::Sequence;
            sequence.undefined = false;
            sequence.end = stream->position() + length;
            sequence.encoding = frame.encoding;
            sequence.speculative = frame.speculative;
            return open(sequence);
        }
        if (!stream->fits(length)) return failed();
        std::uint8_t first[4];
        if (length >= 8 && stream->peek(first, 4)) {
            const bool itemHere = word(first, big) == kItemGroup && word(first + 2, big) == kItem;
            const bool littleItemHere = word(first, false) == kItemGroup && word(first + 2, false) == kItem;
            if (itemHere || littleItemHere) {
                Frame sequence;
                sequence.kind = Frame::Kind::Sequence;
                sequence.undefined = false;
                sequence.end = stream->position() + length;
                sequence.encoding = itemHere ? frame.encoding : kImplicitLittle;
                sequence.speculative = true;
                return open(sequence);
            }
        }
        return skipValue(length);
    }

    // DCMTK reads every value of a deflated data set into memory as it parses, of the length it
    // claims: one claiming more than the data set holds is noted.
    bool skipValue(std::uint64_t length)
    {
        if (stream->skip(length)) return true;
        if (reading.inflate && !inMeta && !stream->inflatesTooFar()) valueBeyondEnd = true;
        return failed();
    }

    bool itemTag(std::uint16_t element)
    {
        Frame& frame = frames.back();
        std::uint8_t field[4];
        if (!stream->read(field, 4)) return failed();
        const std::uint32_t length = longWord(field, frame.encoding.bigEndian);
        if (element == kItem) {
            if (frame.kind != Frame::Kind::Sequence) return failed();
            if (frame.pixelItems) {
                if (length == kUndefinedLength) return failed();
                return skipValue(length);
            }
            // DCMTK reads into an item however long it claims to be, beyond the file too.
            Frame item;
            item.kind = Frame::Kind::Item;
            item.undefined = length == kUndefinedLength;
            if (!item.undefined) item.end = stream->position() + length;
            item.encoding = frame.encoding;
            item.speculative = frame.speculative;
            frames.push_back(item);
            return true;
        }
        if (element == kItemDelimitation) {
            if (frame.kind == Frame::Kind::Item && frame.undefined) frames.pop_back();
            return true; // elsewhere DCMTK passes over it
        }
        // A sequence delimitation ends an undefined sequence; DCMTK stops at one in an item or the data set.
        if (frame.kind != Frame::Kind::Sequence) return failed();
        if (frame.undefined) frames.pop_back();
        return true;
    }

    bool open(const Frame& sequence)
    {
        frames.push_back(sequence);
        unsigned int levels = 0;
        for (const Frame& f : frames) levels += f.kind == Frame::Kind::Sequence;
        deepest = std::max(deepest, levels);
        return true;
    }

    // A defined container's end: DCMTK goes on where its last element ended, even beyond (an item
    // of undefined length may run past its sequence); a value it may keep as bytes ends where its
    // length says.
    bool close()
    {
        const Frame frame = frames.back();
        frames.pop_back();
        return !frame.speculative || resumeAt(frame.end);
    }

    // Where DCMTK would stop with an error the reading stops, unless the error lies in a value
    // DCMTK may keep as bytes: then it goes on after that value.
    bool failed()
    {
        std::size_t outermost = frames.size();
        for (std::size_t i = frames.size(); i-- > 0;) {
            if (frames[i].speculative && !frames[i].undefined) outermost = i;
            if (!frames[i].speculative) break;
        }
        if (outermost == frames.size()) return false;
        const std::uint64_t end = frames[outermost].end;
        frames.resize(outermost);
        return resumeAt(end);
    }

    bool resumeAt(std::uint64_t end)
    {
        if (stream->position() <= end) return skipValue(end - stream->position());
        if (stream->canSeek()) {
            stream->seek(end);
            return true;
        }
        // An inflated stream goes back by inflating again from its start.
        stream = std::make_unique<ByteStream>(file, dataSetStart, true);
        return stream->skip(end);
    }

    bool groupLength()
    {
        std::uint8_t value[4];
        if (!stream->read(value, 4)) return failed();
        metaLengthEnd = stream->position() + longWord(value, false);
        return true;
    }

    // The transfer syntax as DCMTK takes it: from the first such element (it ignores others), its
    // text up to a NUL without any white space (DCMTK's correction of damaged UIDs).
    bool transferSyntax(std::uint32_t length)
    {
        transferSyntaxRead = true;
        const std::size_t longest = std::strlen(kDeflatedSyntax);
        std::string uid;
        bool ended = false;
        std::uint8_t chunk[256];
        for (std::uint32_t left = length; left > 0;) {
            const std::size_t part = std::min<std::size_t>(left, sizeof chunk);
            if (!stream->read(chunk, part)) return failed();
            for (std::size_t i = 0; i < part && !ended && uid.size() <= longest; ++i) {
                const char c = static_cast<char>(chunk[i]);
                ended = c == '\0';
                if (!ended && std::strchr(" \t\n\v\f\r", c) == nullptr) uid += c;
            }
            left -= static_cast<std::uint32_t>(part);
        }
        deflatedSyntax = uid == kDeflatedSyntax;
        return true;
    }

    bool metaEndsHere()
    {
        // DCMTK reads a meta group that gives its length to that end, elements of other groups
        // before it included.
        if (reading.metaEndsByGroupLength && metaLengthEnd != 0) return stream->position() >= metaLengthEnd;
        std::uint8_t head[2];
        if (!stream->peek(head, 2)) return false; // the end of the file ends the walk
        return word(head, false) != 0x0002;
    }

    bool startDataSet()
    {
        inMeta = false;
        dataSetAt = stream->position();
        frames.front().encoding = reading.data;
        if (reading.inflate) {
            if (!deflatedSyntax) return false;
            dataSetStart = stream->filePosition();
            stream = std::make_unique<ByteStream>(file, dataSetStart, true);
        }
        return true;
    }

    FileBytes& file;
    Reading reading;
    unsigned int limit;
    std::unique_ptr<ByteStream> stream;
    std::vector<Frame> frames;
    unsigned int deepest = 0;
    bool inMeta = true;
    std::uint64_t metaLengthEnd = 0;
    bool transferSyntaxRead = false;
    bool deflatedSyntax = false;
    std::uint64_t dataSetStart = 0; // in the file, of an inflated data set
    std::uint64_t dataSetAt = 0;    // where the meta group ended
    bool valueBeyondEnd = false;
    bool rereading = false;
};

bool hasPart10Preamble(FileBytes& file)
{
    std::uint8_t magic[4];
    return file.read(128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0;
}

} // namespace

DicomNestingScan::Result DicomNestingScan::scan(const std::string& path, unsigned int enough)
{
    Result result;
    FileBytes file(path);
    if (!file.getError().empty()) {
        result.error = file.getError();
        return result;
    }
    // Without the preamble DCMTK reads the file from its first byte as a data set.
    const std::uint64_t start = hasPart10Preamble(file) ? 132 : 0;
    for (const Encoding meta : {kExplicitLittle, kImplicitLittle}) {
        bool groupLengthDiffers = false;
        for (const bool byGroupLength : {false, true}) {
            if (byGroupLength && !groupLengthDiffers) continue; // the same readings again
            for (const Encoding data : {kExplicitLittle, kImplicitLittle, kExplicitBig, kImplicitBig}) {
                for (const bool inflate : {false, true}) {
                    Walk walk(file, start, Reading{meta, byGroupLength, data, inflate}, enough);
                    result.depth = std::max(result.depth, walk.run());
                    groupLengthDiffers = groupLengthDiffers || walk.metaEndsElsewhereByGroupLength();
                    result.inflatesTooFar = result.inflatesTooFar || walk.inflatesTooFar();
                    // Only DCMTK's own reading of a deflated data set counts: explicit VR.
                    const bool dcmtksReading = inflate && data.explicitVr && !data.bigEndian;
                    result.deflatedValueBeyondEnd = result.deflatedValueBeyondEnd || (dcmtksReading && walk.hasValueBeyondEnd());
                    result.rereadsTooOften = result.rereadsTooOften || walk.rereadsTooOften();
                    if (result.depth > enough || result.inflatesTooFar || result.deflatedValueBeyondEnd || result.rereadsTooOften) {
                        return result;
                    }
                }
            }
        }
    }
    return result;
}

} // namespace com::velorn::volumeio
