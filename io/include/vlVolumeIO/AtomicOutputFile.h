#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstddef>
#include <string>

namespace com::velorn::volumeio {

// An output file that appears under its name only once it is complete.
//
// The bytes go to a hidden temporary file beside the target (".NAME.XXXXXX.part", on the same
// file system, so the final rename is atomic; NAME is cut short where the whole would be longer
// than the file system allows). commit() closes it and renames it over the target; an object
// destroyed without commit() deletes its temporary file, so a failed or interrupted writer
// leaves nothing behind. The file gets the usual permissions (0666 less the umask).
//
// A target that is a symbolic link is written through, as cp and shells do: the link stays and
// the file it leads to gets the bytes (it must exist, be a regular file and be writable through
// the link). A target that is not a regular file (a device, a FIFO, a socket, a folder) is
// refused, never replaced. Errors throw com::velorn::RuntimeException with kIOException and a
// message naming the target. One thread uses one object.
class VLVOLUMEIO_API AtomicOutputFile {
public:
    // Creates the temporary file. Throws as checkTarget does.
    explicit AtomicOutputFile(const std::string& targetPath);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    // Throws as the constructor would for a target that cannot be written (a missing folder, a
    // folder without write permission, a name longer than the file system allows, a folder,
    // device or FIFO as the target, a link to nothing), creating nothing: for checking every
    // output before long work begins.
    static void checkTarget(const std::string& targetPath);
    // The file that a target names once symbolic links are followed: the target itself when it
    // is no link. Throws as checkTarget.
    static std::string resolveTarget(const std::string& targetPath);

    // The name given, for messages.
    const std::string& getTargetPath() const { return targetPath; }
    // The file that commit() replaces: the target, or the file its link leads to.
    const std::string& getWrittenPath() const { return writtenPath; }
    const std::string& getTemporaryPath() const { return temporaryPath; }

    // Appends size bytes. Throws on a failed write (a full disk, say); the object can then only
    // be destroyed.
    void write(const void* data, std::size_t size);
    // Closes the temporary file and renames it to the target.
    void commit();

    // Deletes the temporary files of every object not yet committed or destroyed (up to 64 at
    // once; a file is on the list from before it is created until after it is renamed or
    // deleted), once the objects being made on other threads are registered (it waits for
    // them, at most 0.2 s). Only calls async-signal-safe functions: meant for a handler of a
    // signal that then ends the process.
    static void removePendingFilesFromSignalHandler();
    // From now on, no new object makes a file: each throws instead. For that handler to call
    // first, so that threads still writing leave nothing behind either. Async-signal-safe;
    // cannot be undone.
    static void refuseNewFiles();

private:
    void discard() noexcept;

    std::string targetPath;
    std::string writtenPath;
    std::string temporaryPath;
    int descriptor = -1;
    int slot = -1;
};

} // namespace com::velorn::volumeio
