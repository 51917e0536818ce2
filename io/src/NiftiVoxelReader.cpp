/*
 * Fetches one volume at a time from an image file, puts its values in machine byte order and
 * measures them piece by piece. Opening the file settles how many volumes a plain file holds,
 * while a compressed file keeps the declared count until a read has gone past the described data.
 * A read then takes one of two paths: positioned reads shared by workers, or a single zlib stream
 * whose position is tracked in `inflated`. That counter, `held` and `wholeStreamRead` carry over
 * from one read to the next and decide whether the stream continues, rewinds or refuses. The
 * progress fields belong to the read under way and are set before either path starts.
 */
#include "NiftiVoxelReader.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Throwable.h>

#include <nifti2_io.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace com::velorn::volumeio {

namespace {

using ValueRange = StoredValueConverter::ValueRange;

// Plain files are read in pieces of this many bytes, each measured while it is still in the cache.
constexpr std::uint64_t kReadPieceBytes = std::uint64_t(4) << 20;
// Workers reading one plain file at once. The page cache takes a file in about as fast from two
// readers as from more, and more contend; the conversion after it uses every processor.
constexpr unsigned int kReadingWorkers = 2;
// Below this a second reader costs more than it saves.
constexpr std::uint64_t kSmallestSharedRead = std::uint64_t(16) << 20;
// Deflate codes at most 258 bytes in 2 bits: no stream inflates beyond about 1032 times its
// size. The margin covers the gzip header and trailer.
constexpr std::uint64_t kLargestDeflateRatio = 1032;
constexpr std::uint64_t kDeflateMargin = 1 << 16;

// Dividing first finds an overflow without causing one, and the test on b keeps the division off
// zero. With a = 2^40 and b = 2^30 the limit is about 2^34, so the result is UINT64_MAX. A wrapped
// product could pass for a small offset that lies inside the file.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Compares against the room left above b, so the addition itself can't wrap.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Merges the ranges of values first .. first + count - 1 of a volume into their slices' ranges.
template <class T>
void measureInto(const T* volume, std::uint64_t first, std::uint64_t count, std::uint64_t voxelsPerSlice,
                 std::vector<ValueRange>& ranges)
{
    // Cuts the run at slice borders, because a piece may start or end inside a slice. With 100
    // voxels per slice, first = 250 and count = 200 give 50 values for slice 2, 100 for slice 3
    // and 50 for slice 4. Merging, not assigning, lets several pieces add to the same slice.
    while (count > 0) {
        const std::uint64_t z = first / voxelsPerSlice;
        const std::uint64_t length = std::min(count, voxelsPerSlice - first % voxelsPerSlice);
        ranges[z].merge(StoredValueConverter::measure(volume + first, static_cast<std::size_t>(length)));
        first += length;
        count -= length;
    }
}

template <class T>
void toMachineOrder(T* values, std::uint64_t count, bool swapped)
{
    // Swaps in place, so it must run exactly once per piece and before the piece is measured.
    // Single-byte values have no order to change.
    if (swapped && sizeof(T) > 1) nifti_swap_Nbytes(static_cast<std::int64_t>(count), static_cast<int>(sizeof(T)), values);
}

} // namespace

void NiftiVoxelReader::GzCloser::operator()(gzFile_s* s) const
{
    // Also closes the descriptor that gzdopen was given, so the stream is its owner from then on.
    gzclose_r(s);
}

std::string NiftiVoxelReader::describeDamage(gzFile_s* s)
{
    int code = Z_OK;
    const char* message = gzerror(s, &code);
    const std::string what = message != nullptr ? message : "";
    // The code is tested before the text, since zlib reports a stream that stops early as
    // Z_BUF_ERROR. The texts below are searched for and not compared whole, because zlib puts the
    // stream's name in front of its message.
    if (code == Z_BUF_ERROR) return "the compressed file is damaged or cut short: its gzip stream ends before its checksum";
    if (what.find("incorrect data check") != std::string::npos || what.find("incorrect length check") != std::string::npos) {
        return "the compressed file is damaged: checksum mismatch (its data do not match the gzip CRC-32 or length)";
    }
    return "the compressed file is damaged: " + (what.empty() ? "zlib error " + std::to_string(code) : what);
}

NiftiVoxelReader::NiftiVoxelReader(const NiftiVoxelLayout& l)
    : layout(l), compressed(nifti_is_gzfile(l.imagePath.c_str()) != 0)
{
    // Used as a divisor below, so no dimension and no value size may be zero.
    volumeBytes = l.voxelsPerSlice * l.slices * l.valueBytes; // below 2^35: the dimensions are checked
    file = std::make_unique<InputFile>(l.imagePath, l.shownPath, l.imagePath == l.shownPath ? "" : "the image file");
    const std::uint64_t size = file->size();
    if (compressed) {
        // A file of 1000 bytes gives 1000 * 1032 + 65536 = 1097536 bytes at most. With an offset
        // of 352, a first volume larger than 1097184 bytes is refused here, before anything is
        // inflated.
        const std::uint64_t most = saturatingSum(saturatingProduct(size, kLargestDeflateRatio), kDeflateMargin);
        // The offset is tested first so that the subtraction after it can't wrap below zero.
        if (layout.offset > most || most - layout.offset < volumeBytes) {
            throw RuntimeException(l.shownPath + ": the file is truncated: the header describes " +
                                       std::to_string(volumeBytes) + " bytes of voxel data from byte " + l.offsetText +
                                       ", but a compressed file of " + std::to_string(size) +
                                       " bytes inflates to at most " + std::to_string(most),
                                   kIOException);
        }
        // Provisional: only inflating the stream shows how many volumes are really there.
        held = l.volumesDeclared;
        stream.reset(gzdopen(file->release(), "rb"));
        if (!stream) throw RuntimeException(l.shownPath + ": zlib cannot read " + l.imagePath, kIOException);
        // zlib takes a new buffer size only before the first read from the stream.
        gzbuffer(stream.get(), 1u << 18);
        return;
    }
    const std::uint64_t available = size > layout.offset ? size - layout.offset : 0;
    // The division drops an incomplete last volume. With 2500 bytes available, 1000 bytes per
    // volume and 5 volumes declared, held is 2, and the file still opens. Only a file without one
    // whole volume fails.
    held = std::min(l.volumesDeclared, available / volumeBytes);
    if (held == 0) failTruncated(available);
}

NiftiVoxelReader::~NiftiVoxelReader() = default;

std::uint64_t NiftiVoxelReader::describedEnd() const
{
    // A count beyond 64 bits says nothing about where the data end: the first volume's end stands in.
    const std::uint64_t volumes = layout.volumesDeclared == UINT64_MAX ? 1 : layout.volumesDeclared;
    // An offset of 352 and 3 volumes of 1000 bytes end at 3352.
    return saturatingSum(layout.offset, saturatingProduct(volumes, volumeBytes));
}

std::pair<std::uint64_t, std::uint64_t> NiftiVoxelReader::bytesToGoThrough(std::uint64_t volume) const
{
    if (!compressed) return {0, volumeBytes};
    const std::uint64_t end = saturatingSum(saturatingSum(layout.offset, saturatingProduct(volume, volumeBytes)), volumeBytes);
    // Mirrors the rewind test in readCompressed and must change with it: a volume that starts
    // before the current position is reached from byte 0. With offset 352, volumes of 1000 bytes
    // and inflated at 1352, volume 2 continues from 1352, while volume 0 starts over at 0.
    const std::uint64_t from = end - volumeBytes < inflated ? 0 : inflated;
    // Until the stream has been read through, a read goes on to the end of the described data, so
    // those bytes count too. In the example above, volume 2 then goes through 3352 - 1352 = 2000
    // bytes.
    return {from, (wholeStreamRead ? end : std::max(end, describedEnd())) - from};
}

void NiftiVoxelReader::reportProgress(std::uint64_t bytesDone) const
{
    // The pointer is set only while read() runs. progressBytes is at least 1, so the division is
    // defined.
    if (progress != nullptr && progress->isListened()) {
        progress->report(static_cast<double>(bytesDone) / static_cast<double>(progressBytes), stage);
    }
}

void NiftiVoxelReader::failTruncated(std::uint64_t got) const
{
    throw RuntimeException(layout.shownPath + ": the file is truncated: the header describes " +
                               std::to_string(volumeBytes) + " bytes of voxel data from byte " + layout.offsetText +
                               ", but " + (got == 0 ? std::string("none are there") : "only " + std::to_string(got) + " are there"),
                           kIOException);
}

void NiftiVoxelReader::failShrunk() const
{
    throw RuntimeException(layout.shownPath + ": the file shrank while it was read: " + layout.imagePath +
                               " ends before the voxel data its header describes",
                           kIOException);
}

void NiftiVoxelReader::failBeyondData(std::uint64_t volume) const
{
    // Quotes held, so callers must bring it up to date before they call this.
    throw RuntimeException(layout.shownPath + ": volume " + std::to_string(volume) +
                               " was asked for, but the file holds data for only " + std::to_string(held) +
                               (held == 1 ? " volume (0)" : " volumes (0 to " + std::to_string(held - 1) + ")") +
                               " of the " +
                               (layout.volumesDeclared == UINT64_MAX ? std::string("more than 2^64")
                                                                     : std::to_string(layout.volumesDeclared)) +
                               " its header declares",
                           kIOException);
}

void NiftiVoxelReader::failDamaged() const
{
    throw RuntimeException(layout.shownPath + ": " + describeDamage(stream.get()), kIOException);
}

void NiftiVoxelReader::failIfDamaged() const
{
    // After a short read this tells a stream that ended properly, where zlib holds Z_OK, from one
    // that was cut off or failed its checksum.
    int code = Z_OK;
    gzerror(stream.get(), &code);
    if (code != Z_OK) failDamaged();
}

template <class T>
std::vector<ValueRange> NiftiVoxelReader::read(std::uint64_t volume, T* into, const VolumeReadProgressCallback& listener)
{
    static_assert(std::is_arithmetic_v<T>);
    std::vector<ValueRange> ranges(static_cast<std::size_t>(layout.slices));
    // Must be worked out before the read starts, since inflating moves the position it depends on.
    const auto [from, through] = bytesToGoThrough(volume);
    ReadProgress reading(listener,
                         through >= (compressed ? VolumeReadProgress::kManyInflatedBytes : VolumeReadProgress::kManyBytes));
    stage = (compressed ? "inflating " : "reading ") + ReadProgress::megabytes(through);
    progress = &reading;
    progressFrom = from;
    progressBytes = std::max<std::uint64_t>(1, through);
    // Clears the pointer to the local `reading` on every way out, exceptions included. Being
    // declared after `reading`, it is destroyed first, so the pointer never outlives its target.
    struct Ended {
        ReadProgress*& progress;
        ~Ended() { progress = nullptr; }
    } ended{progress};
    if (compressed) readCompressed(volume, into, ranges);
    else readPlain(volume, into, ranges);
    reading.finish(stage);
    return ranges;
}

template <class T>
void NiftiVoxelReader::readPlain(std::uint64_t volume, T* into, std::vector<ValueRange>& ranges)
{
    if (volume >= held) failBeyondData(volume);
    const std::uint64_t start = layout.offset + volume * volumeBytes; // within the file: volume < held
    const std::uint64_t perSlice = layout.voxelsPerSlice;
    const std::uint64_t piece = std::max<std::uint64_t>(1, kReadPieceBytes / sizeof(T));
    const int fd = file->descriptor();
    std::atomic<std::uint64_t> bytesRead{0};
    // Workers get separate slice ranges, so they write to different parts of `into` and different
    // elements of `ranges` without a lock.
    parallelRows(
        static_cast<std::size_t>(layout.slices),
        [&](std::size_t firstSlice, std::size_t endSlice) {
            const std::uint64_t end = endSlice * perSlice;
            for (std::uint64_t first = firstSlice * perSlice; first < end;) {
                const std::uint64_t count = std::min(end - first, piece);
                char* bytes = reinterpret_cast<char*>(into + first);
                std::uint64_t done = 0;
                while (done < count * sizeof(T)) {
                    // pread takes its position as an argument, so workers can share one descriptor
                    // without moving a common file offset. It may return fewer bytes than asked,
                    // hence the loop, and a signal that interrupts it only causes another try.
                    const ssize_t got = ::pread(fd, bytes + done, static_cast<std::size_t>(count * sizeof(T) - done),
                                                static_cast<off_t>(start + first * sizeof(T) + done));
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0) {
                        throw RuntimeException(layout.shownPath + ": cannot read " + layout.imagePath + ": " +
                                                   std::strerror(errno),
                                               kIOException);
                    }
                    // The constructor found the whole volume within the file's size, so an end of
                    // file here means that the size has changed since.
                    if (got == 0) failShrunk();
                    done += static_cast<std::uint64_t>(got);
                }
                toMachineOrder(into + first, count, layout.swapped);
                measureInto(into, first, count, perSlice, ranges);
                first += count;
                // The shared counter is touched only when someone listens; += returns the total
                // over the workers, not this worker's share.
                if (progress->isListened()) reportProgress(bytesRead += count * sizeof(T));
            }
        },
        volumeBytes < kSmallestSharedRead ? 1 : kReadingWorkers);
}

std::uint64_t NiftiVoxelReader::inflate(void* into, std::uint64_t size)
{
    char* bytes = static_cast<char*>(into);
    std::uint64_t done = 0;
    while (done < size) {
        // gzread takes an unsigned size but returns an int, so a request must stay within what an
        // int can hold; 1 GiB does.
        const unsigned int ask = static_cast<unsigned int>(std::min<std::uint64_t>(size - done, 1u << 30));
        const int got = gzread(stream.get(), bytes + done, ask);
        if (got < 0) failDamaged();
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    inflated += done;
    reportProgress(inflated > progressFrom ? inflated - progressFrom : 0);
    // gzread can hand over bytes and still have met an error, so the state is asked for even after
    // a successful count. An early end is left to the caller, who sees the short count and knows
    // whether it cut the first volume, a later one or only the rest.
    int code = Z_OK;
    gzerror(stream.get(), &code);
    if (code != Z_OK && code != Z_BUF_ERROR) failDamaged(); // Z_BUF_ERROR: the stream ends early
    return done;
}

std::uint64_t NiftiVoxelReader::skip(std::uint64_t size)
{
    // One 256 KiB buffer serves however much is dropped: 600000 bytes pass through it as 262144,
    // 262144 and 75712.
    scratch.resize(1u << 18);
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t got = inflate(scratch.data(), std::min<std::uint64_t>(size - done, scratch.size()));
        if (got == 0) break;
        done += got;
    }
    return done;
}

void NiftiVoxelReader::rewind()
{
    if (gzrewind(stream.get()) != 0) failDamaged();
    // Has to be reset together with the stream, since positions are worked out from it.
    inflated = 0;
}

template <class T>
void NiftiVoxelReader::readCompressed(std::uint64_t volume, T* into, std::vector<ValueRange>& ranges)
{
    // Once the stream has been gone through, held is a finding and no longer the header's claim,
    // so a volume beyond it is refused without inflating anything.
    if (wholeStreamRead && volume >= held) failBeyondData(volume);
    const std::uint64_t start = saturatingSum(layout.offset, saturatingProduct(volume, volumeBytes));
    // zlib can only go forward. The first read normally leaves the position behind the described
    // data, so the next one usually rewinds, and volumes then read in ascending order continue
    // without another rewind.
    if (start < inflated) rewind();
    skip(start - inflated);
    if (inflated < start) {
        const std::uint64_t skipped = inflated;
        if (skipped <= layout.offset || volume == 0) failTruncated(0);
        held = (skipped - layout.offset) / volumeBytes;
        // Damage is reported ahead of a missing volume, and wholeStreamRead stays false when it
        // throws.
        failIfDamaged();
        wholeStreamRead = true;
        failBeyondData(volume);
    }
    const std::uint64_t perSlice = layout.voxelsPerSlice;
    const std::uint64_t total = perSlice * layout.slices;
    const std::uint64_t piece = std::max<std::uint64_t>(1, kReadPieceBytes / sizeof(T));
    for (std::uint64_t first = 0; first < total;) {
        const std::uint64_t count = std::min(total - first, piece);
        const std::uint64_t got = inflate(into + first, count * sizeof(T));
        if (got < count * sizeof(T)) {
            if (volume == 0) failTruncated(first * sizeof(T) + got);
            // The start of this volume was reached, so those before it are complete: a stream that
            // stops inside volume 3 holds 3 volumes, 0 to 2.
            held = volume;
            failIfDamaged();
            wholeStreamRead = true;
            failBeyondData(volume);
        }
        toMachineOrder(into + first, count, layout.swapped);
        measureInto(into, first, count, perSlice, ranges);
        first += count;
    }
    // Runs after the voxels are in place, yet can still throw: a bad checksum makes the whole read
    // fail although the volume was filled.
    if (!wholeStreamRead) drainCompressed(start + volumeBytes);
    held = std::max(held, volume + 1);
}

void NiftiVoxelReader::drainCompressed(std::uint64_t position)
{
    // A count beyond 64 bits says nothing about where the data end: only a little is read on.
    const std::uint64_t described = layout.volumesDeclared == UINT64_MAX
                                        ? position
                                        : saturatingSum(layout.offset, saturatingProduct(layout.volumesDeclared, volumeBytes));
    // With offset 352, volumes of 1000 bytes, 3 declared and volume 0 just read, position is 1352
    // and rest is 2000. It is zero when the volume read ends at or beyond the described end.
    const std::uint64_t rest = described > position ? described - position : 0;
    const std::uint64_t restRead = skip(rest);
    position += restRead;
    if (restRead < rest) {
        // Fewer volumes than declared are accepted if the stream ended properly; one that was cut
        // off throws here.
        failIfDamaged();
        held = (position - layout.offset) / volumeBytes;
        wholeStreamRead = true;
        return;
    }
    held = layout.volumesDeclared == UINT64_MAX ? (position - layout.offset) / volumeBytes : layout.volumesDeclared;
    // Asks for one byte more than the limit, which separates a stream with exactly 1 MiB of
    // trailing bytes from a longer one. A shorter count also proves that zlib reached the end and
    // compared the checksum.
    const std::uint64_t beyond = skip(kTrailingBytesChecked + 1);
    if (beyond > kTrailingBytesChecked) {
        notes.push_back(layout.shownPath + ": the compressed stream goes on beyond the " + std::to_string(described) +
                        " bytes its header describes; the rest was not read, so its checksum was not checked");
        // Set although the end was not reached: it keeps later reads from draining again.
        wholeStreamRead = true;
        return;
    }
    failIfDamaged();
    wholeStreamRead = true;
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated below. A new voxel type needs its own line here.
#define VLMIP_NIFTI_VOXEL_TYPE(T) \
    template std::vector<ValueRange> NiftiVoxelReader::read<T>(std::uint64_t, T*, const VolumeReadProgressCallback&);
VLMIP_NIFTI_VOXEL_TYPE(std::uint8_t)
VLMIP_NIFTI_VOXEL_TYPE(std::int8_t)
VLMIP_NIFTI_VOXEL_TYPE(std::uint16_t)
VLMIP_NIFTI_VOXEL_TYPE(std::int16_t)
VLMIP_NIFTI_VOXEL_TYPE(std::uint32_t)
VLMIP_NIFTI_VOXEL_TYPE(std::int32_t)
VLMIP_NIFTI_VOXEL_TYPE(std::uint64_t)
VLMIP_NIFTI_VOXEL_TYPE(std::int64_t)
VLMIP_NIFTI_VOXEL_TYPE(float)
VLMIP_NIFTI_VOXEL_TYPE(double)
#undef VLMIP_NIFTI_VOXEL_TYPE

} // namespace com::velorn::volumeio
