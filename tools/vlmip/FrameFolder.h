#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vlmip {

// The folder that receives a series of PNG frames, named frame-000.png, frame-001.png, ...
// in the order of the series (more digits when there are more than 1000 frames).
//
// Each frame is written atomically. A run that fails before commit() takes its frames away
// again, and the folder too when this run made it and it is left empty, so a failed run leaves
// no series that looks complete. While an object lives it holds a lock on the folder (flock),
// which another object, in this process or another, finds and refuses: two runs never write
// one folder at once. Errors throw RuntimeException (kIOException) naming the folder.
class FrameFolder {
public:
    // Throws, creating nothing, when the folder cannot be made or written or another run holds
    // it: checkTarget.
    FrameFolder(std::string folder, std::size_t frameCount);
    ~FrameFolder();
    FrameFolder(const FrameFolder&) = delete;
    FrameFolder& operator=(const FrameFolder&) = delete;

    // An existing writable folder that no other run is writing, or a new one whose parent exists
    // and is writable.
    static void checkTarget(const std::string& folder);
    // "frame-<digits>.png", the names a series gives its frames and commit() clears away.
    static bool isFrameName(const std::string& name);

    std::string frameName(std::size_t index) const;
    void write(std::size_t index, const std::uint8_t* pixels, unsigned int width, unsigned int height);
    // Encodes and writes frames (grey, or RGB with channels 3) on every processor, one frame per
    // worker; frames[i] is the frame of series index indices[i].
    void writeAll(const std::vector<std::size_t>& indices, const std::vector<const std::uint8_t*>& frames,
                  unsigned int width, unsigned int height, unsigned int channels);
    // Keeps the frames, and removes the files named like frames (frame-<digits>.png) that were
    // there before this object was made and that this series did not write, left by an earlier
    // run, so that the folder holds exactly the series; a file put there since stays. Returns
    // the names removed.
    std::vector<std::string> commit();

    const std::string& getFolder() const { return folder; }

private:
    std::string folder;
    std::size_t digits;
    bool created = false;
    bool committed = false;
    int lock = -1; // the folder, open for its flock
    std::vector<std::string> written;
    // The frame-named files the folder held when this object was made, with their inodes.
    std::map<std::string, std::uint64_t> earlier;
};

} // namespace vlmip
