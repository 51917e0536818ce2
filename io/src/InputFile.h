#pragma once

#include <cstdint>
#include <string>

namespace com::velorn::volumeio {

// A file opened for reading that is sure to be a regular file. FIFOs, sockets and devices are
// refused with one line before anything waits on them: the file is opened without blocking
// and looked at through its descriptor, so that a FIFO put in its place after a first look is
// refused too. Closes the descriptor on destruction unless it was released.
class InputFile {
public:
    // shownPath names the file in messages (the path the person gave); where path is another
    // file that belongs to it, role says which ("the image file"). Throws RuntimeException
    // (kIOException) for a file that cannot be opened or is no regular file.
    InputFile(const std::string& path, const std::string& shownPath, const std::string& role = "");
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int descriptor() const { return fd; }
    std::uint64_t size() const { return bytes; }
    // Hands the descriptor over (to zlib, which closes it).
    int release();

    // What a path names when it is neither a regular file nor a folder, for a message: "a FIFO
    // (named pipe)", "a socket", "a character device", "a block device"; empty otherwise, and
    // for a path that does not exist. Follows symbolic links.
    static std::string specialKind(const std::string& path);
    // Throws the one-line refusal for a path whose specialKind is not empty.
    static void refuseSpecial(const std::string& shownPath, const std::string& kind);

private:
    int fd = -1;
    std::uint64_t bytes = 0;
};

} // namespace com::velorn::volumeio
