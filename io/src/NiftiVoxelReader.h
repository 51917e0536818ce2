#pragma once

#include "InputFile.h"
#include "ReadProgress.h"

#include <vlVolumeIO/StoredValueConverter.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct gzFile_s;

namespace com::velorn::volumeio {

// Where the voxels of a NIfTI file lie, as its header says.
struct NiftiVoxelLayout {
    std::string shownPath;  // the file the person named, for messages
    std::string imagePath;  // the .nii itself, or the .img of a pair
    std::uint64_t offset = 0; // where volume 0 starts (vox_offset)
    std::string offsetText;   // vox_offset as the header gives it
    bool swapped = false;     // the values are in the other byte order
    std::size_t valueBytes = 1;
    std::uint64_t voxelsPerSlice = 1;
    std::uint64_t slices = 1;
    std::uint64_t volumesDeclared = 1; // UINT64_MAX for a count beyond 64 bits
};

// Reads the voxels of a NIfTI file's volumes from its image file and measures each slice's values
// as they arrive (StoredValueConverter::measure), so that the conversion is the only other pass
// over them. A plain file is read by a few workers at once, each its own slices. A compressed one
// goes through zlib: the first read on to the end of its stream, where the checksum is checked,
// but no further than kTrailingBytesChecked beyond the data its header describes (a stream may
// inflate far beyond that: the rest is left unread, with a note); later reads inflate on from
// where the last one ended, or from the start again for an earlier volume. One read at a time.
class NiftiVoxelReader {
public:
    static constexpr std::uint64_t kTrailingBytesChecked = std::uint64_t(1) << 20;

    // Opens the image file. Throws RuntimeException (kIOException) for a file that is missing or not a
    // regular file, and for one too short for the first volume: a plain file by its size, a
    // compressed one by the most that deflate's largest ratio lets it hold.
    explicit NiftiVoxelReader(const NiftiVoxelLayout& layout);
    ~NiftiVoxelReader();
    NiftiVoxelReader(const NiftiVoxelReader&) = delete;
    NiftiVoxelReader& operator=(const NiftiVoxelReader&) = delete;

    // The volumes the file holds data for, at most as many as the header declares: of a plain
    // file from its size, of a compressed one as its first read found it (before, the header's
    // count).
    std::uint64_t volumesHeld() const { return held; }

    // Reads volume (0-based) into `into`, slices * voxelsPerSlice values of T (valueBytes each)
    // in this machine's byte order, and returns the range of each slice. Reports to progress
    // (which may be empty) as it reads a plain file's pieces or inflates a compressed one, to
    // the end of what it inflates. Throws RuntimeException (kIOException) for data that end
    // before the volume does, a volume beyond those the file holds, and a damaged compressed
    // stream (and, once the stream is damaged, for every later read: zlib reads it no more).
    template <class T>
    std::vector<StoredValueConverter::ValueRange> read(std::uint64_t volume, T* into,
                                                       const VolumeReadProgressCallback& progress = {});

    // Remarks for the file's notes, one line each.
    const std::vector<std::string>& getNotes() const { return notes; }

    // What zlib found wrong with a compressed stream, for a message.
    static std::string describeDamage(gzFile_s* stream);

private:
    struct GzCloser {
        void operator()(gzFile_s* stream) const;
    };

    template <class T>
    void readPlain(std::uint64_t volume, T* into, std::vector<StoredValueConverter::ValueRange>& ranges);
    template <class T>
    void readCompressed(std::uint64_t volume, T* into, std::vector<StoredValueConverter::ValueRange>& ranges);
    // Back to the start of the compressed stream.
    void rewind();
    // Where in the stream a compressed read of volume starts inflating, and how many bytes it
    // goes through: a plain read, the volume's bytes from its start.
    std::pair<std::uint64_t, std::uint64_t> bytesToGoThrough(std::uint64_t volume) const;
    // The end of the data the header describes in a compressed stream.
    std::uint64_t describedEnd() const;
    void reportProgress(std::uint64_t bytesDone) const;
    // Inflates up to size bytes into into; fewer only where the stream ends.
    std::uint64_t inflate(void* into, std::uint64_t size);
    // Inflates and drops up to size bytes; fewer only where the stream ends.
    std::uint64_t skip(std::uint64_t size);
    // Inflates the rest of what the header describes and a little beyond, so that zlib checks
    // the checksum at the end, and counts the volumes the stream held.
    void drainCompressed(std::uint64_t position);
    [[noreturn]] void failTruncated(std::uint64_t got) const;
    [[noreturn]] void failShrunk() const;
    [[noreturn]] void failBeyondData(std::uint64_t volume) const;
    [[noreturn]] void failDamaged() const;
    void failIfDamaged() const;

    NiftiVoxelLayout layout;
    std::uint64_t volumeBytes = 0;
    std::uint64_t held = 0;
    bool compressed = false;
    std::unique_ptr<InputFile> file;
    std::unique_ptr<gzFile_s, GzCloser> stream;
    std::vector<char> scratch;
    std::vector<std::string> notes;
    std::uint64_t inflated = 0; // bytes of the stream inflated so far
    bool wholeStreamRead = false; // a read went on to the stream's end: held is what it holds
    // The progress of the read under way, and the bytes it goes through from where it starts.
    ReadProgress* progress = nullptr;
    std::uint64_t progressFrom = 0, progressBytes = 1;
    std::string stage;
};

} // namespace com::velorn::volumeio
