/*
 * Writes PNGs, GIFs and raw bytes into a new temporary folder for each test, then reads them back
 * with decodePng, giflib or readBytes and compares them with the input. The image writers are also
 * held to the rules tested on AtomicOutputFile: nothing appears under the target's name before the
 * end, and a refused or abandoned write leaves the folder as it was. Hence many tests close by
 * comparing the folder's whole listing, which shows a forgotten temporary file as well as a
 * missing result. Two tests touch process-wide state: one puts the worker count back, the other
 * refuses new files in a child process.
 */
#include "DecodedImages.h"
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/GifWriter.h>
#include <vlVolumeIO/PngWriter.h>

#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <gif_lib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using com::velorn::RuntimeException;
using com::velorn::volumeio::AtomicOutputFile;
using com::velorn::volumeio::GifWriter;
using com::velorn::volumeio::PngWriter;
using namespace io_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Makes repeatable bytes without a random source. A step of one in seed shifts each byte by 17
// modulo 256, so frames of different seeds differ at every pixel, and i / 7 keeps the rows from
// repeating with a period of 256. With seed 1, byte 0 is 17, byte 7 is 217 + 17 + 1 = 235, and
// byte 8 is 266, which wraps to 10.
std::vector<std::uint8_t> pattern(unsigned int width, unsigned int height, unsigned int channels, unsigned int seed)
{
    // Widening the first factor makes the whole product std::size_t arithmetic.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 31 + seed * 17 + i / 7) & 0xff);
    return pixels;
}

TEST(PngWriter, GreyAndRgbImagesDecodeToTheSamePixels)
{
    TemporaryFolder folder;
    // Odd sizes with width unlike height, so that swapped dimensions or padded rows cannot decode
    // to the same pixels.
    const std::vector<std::uint8_t> grey = pattern(37, 23, 1, 1), rgb = pattern(19, 11, 3, 2);
    PngWriter::writeGrey(folder.file("g.png"), grey.data(), 37, 23);
    PngWriter::writeRgb(folder.file("c.png"), rgb.data(), 19, 11);
    const DecodedPng g = decodePng(folder.file("g.png")), c = decodePng(folder.file("c.png"));
    EXPECT_EQ(g.width, 37u);
    EXPECT_EQ(g.height, 23u);
    EXPECT_EQ(g.channels, 1u);
    EXPECT_EQ(g.pixels, grey);
    EXPECT_EQ(c.channels, 3u);
    EXPECT_EQ(c.pixels, rgb);
    // The listing is expected by name, not in the order of writing: g.png was written first.
    EXPECT_THAT(folder.entries(), ElementsAre("c.png", "g.png"));
}

// The refused calls share one folder, so the single check at the end covers them all, including
// that the missing folders on the path were not created.
TEST(PngWriter, BadArgumentsAndFoldersAreRefusedWithoutAFile)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> grey = pattern(4, 4, 1, 0);
    EXPECT_THROW(PngWriter::writeGrey(folder.file("a.png"), nullptr, 4, 4), RuntimeException);
    EXPECT_THROW(PngWriter::writeGrey(folder.file("a.png"), grey.data(), 0, 4), RuntimeException);
    EXPECT_THROW(PngWriter::encode(grey.data(), 2, 2, 2), RuntimeException);
    EXPECT_THROW(PngWriter::writeGrey(folder.file("no/such/folder/a.png"), grey.data(), 4, 4), RuntimeException);
    EXPECT_THROW(PngWriter::writeGrey(folder.path(), grey.data(), 4, 4), RuntimeException) << "a folder is no file";
    EXPECT_THAT(folder.entries(), IsEmpty());
}

TEST(GifWriter, WritesALoopingAnimationWithTheGivenDelay)
{
    TemporaryFolder folder;
    const std::string path = folder.file("loop.gif");
    const std::vector<std::uint8_t> frames[3] = {pattern(40, 30, 1, 0), pattern(40, 30, 1, 1), pattern(40, 30, 1, 2)};
    std::vector<std::uint8_t> rgb(40 * 30 * 3);
    // Each row is cut into bands ten pixels wide: black, red, green, blue. Pixel 25 of a row gives
    // q = 2 and is green.
    for (std::size_t i = 0; i < 40 * 30; ++i) { // four colours, which the quantiser keeps apart
        const int q = static_cast<int>((i % 40) / 10);
        rgb[3 * i] = static_cast<std::uint8_t>(q == 1 ? 255 : 0);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(q == 2 ? 255 : 0);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(q == 3 ? 255 : 0);
    }
    {
        GifWriter gif(path, 40, 30, 7);
        for (const auto& f : frames) gif.addGreyFrame(f.data());
        gif.addRgbFrame(rgb.data());
        // Asks only that the final name is absent, since a temporary file under another name may
        // be there while the writer is open.
        EXPECT_THAT(folder.entries(), ::testing::Not(::testing::Contains("loop.gif"))) << "nothing under the name yet";
        gif.finish();
        EXPECT_EQ(gif.getFrameCount(), 4u);
    }
    EXPECT_THAT(folder.entries(), ElementsAre("loop.gif"));

    int error = 0;
    GifFileType* decoded = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(decoded, nullptr) << GifErrorString(error);
    // Reads the whole file into SavedImages, which the checks below index; a failure has to end
    // the test here.
    ASSERT_EQ(DGifSlurp(decoded), GIF_OK);
    EXPECT_EQ(decoded->SWidth, 40);
    EXPECT_EQ(decoded->SHeight, 30);
    ASSERT_EQ(decoded->ImageCount, 4);
    // giflib files the extensions before the first image with that image.
    bool loops = false;
    const SavedImage& first = decoded->SavedImages[0];
    // Stops one block early because a match at i reads block i + 1, where giflib keeps the data
    // that follows the application identifier.
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& b = first.ExtensionBlocks[i];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
            const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
            // The three bytes are the sub-block number 1 and a 16-bit repeat count, low byte
            // first; a count of 0 means repeat for ever.
            loops = data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
        }
    }
    EXPECT_TRUE(loops) << "a NETSCAPE2.0 block with repeat count 0";
    for (int f = 0; f < 4; ++f) {
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(decoded, f, &control), GIF_OK);
        // GIF delays count hundredths of a second, so 7 is 70 ms.
        EXPECT_EQ(control.DelayTime, 7);
        const SavedImage& image = decoded->SavedImages[f];
        // A colour map of the image's own takes precedence over the global one.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : decoded->SColorMap;
        for (std::size_t i = 0; i < 40 * 30; ++i) {
            const GifColorType colour = map->Colors[image.RasterBits[i]];
            // Grey frames must come back exactly, while the RGB frame passes through the
            // quantiser: 255 cut to its top five bits comes back as 248, which is 7 away.
            if (f < 3) {
                ASSERT_EQ(colour.Red, frames[f][i]) << "frame " << f << ", pixel " << i;
                ASSERT_EQ(colour.Green, frames[f][i]);
            } else {
                // giflib's quantiser works on 5 bits per primary: within 7 of the original.
                ASSERT_NEAR(colour.Red, rgb[3 * i], 7) << "pixel " << i;
                ASSERT_NEAR(colour.Green, rgb[3 * i + 1], 7);
                ASSERT_NEAR(colour.Blue, rgb[3 * i + 2], 7);
            }
        }
    }
    DGifCloseFile(decoded, &error);
}

// Noise fills the LZW table many times over, so the codes widen to 12 bits and start again
// after clear codes; a palette other than the greys maps the indices.
TEST(GifWriter, IndexedFramesDecodeExactlyAndDoNotDependOnTheWorkerCount)
{
    TemporaryFolder folder;
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint32_t state = 12345;
    for (int f = 0; f < 5; ++f) {
        std::vector<std::uint8_t> frame(301 * 203);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // A linear congruential generator that wraps at 32 bits, so the noise is the same on
            // each run. The high bits are taken because the low ones repeat quickly. Shifting by
            // 24 + f gives frame 0 the values 0 to 255, frame 1 0 to 127, and so on to frame 3
            // with 0 to 31; frame 4 instead holds runs of 3000 equal indices, from 0 to 20.
            state = state * 1664525u + 1013904223u;
            frame[i] = f == 4 ? static_cast<std::uint8_t>(i / 3000) : static_cast<std::uint8_t>(state >> (24 + f));
        }
        frames.push_back(frame);
    }
    std::vector<const std::uint8_t*> pointers;
    for (const auto& f : frames) pointers.push_back(f.data());
    std::uint8_t palette[768];
    // Red, green and blue of 256 colours in turn, wrapped to a byte. Entry 300 is 700 - 512 = 188
    // and entry 302 is 704 - 512 = 192, so colour 100 has unequal red and blue and a swap would
    // show.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i * 7 / 3);
    // Kept so that the count can be put back after the loop; otherwise later tests would run with
    // the last one set here.
    const unsigned int processors = com::velorn::getNumberOfProcessors();
    for (unsigned int workers : {1u, 4u}) {
        com::velorn::setNumberOfProcessors(workers);
        GifWriter gif(folder.file(std::to_string(workers) + ".gif"), 301, 203, 5, palette);
        // Two batches of unlike size, so the frames must keep their order both within a call and
        // from one call to the next.
        gif.addIndexedFrames({pointers[0], pointers[1]});
        gif.addIndexedFrames({pointers[2], pointers[3], pointers[4]});
        gif.finish();
    }
    com::velorn::setNumberOfProcessors(processors);
    // Compares whole files byte for byte; decoding just one of them below is then enough for both.
    EXPECT_EQ(readBytes(folder.file("1.gif")), readBytes(folder.file("4.gif")));

    int error = 0;
    GifFileType* decoded = DGifOpenFileName(folder.file("4.gif").c_str(), &error);
    ASSERT_NE(decoded, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(decoded), GIF_OK) << GifErrorString(decoded->Error);
    ASSERT_EQ(decoded->ImageCount, 5);
    for (int f = 0; f < 5; ++f) {
        const SavedImage& image = decoded->SavedImages[f];
        EXPECT_EQ(image.ImageDesc.ColorMap, nullptr) << "the global palette";
        EXPECT_TRUE(std::equal(frames[f].begin(), frames[f].end(), image.RasterBits)) << "frame " << f;
    }
    EXPECT_EQ(decoded->SColorMap->Colors[100].Red, palette[300]);
    EXPECT_EQ(decoded->SColorMap->Colors[100].Blue, palette[302]);
    DGifCloseFile(decoded, &error);
}

// Each writer is destroyed before the folder is listed, so the last check sees what the
// destructors leave behind.
TEST(GifWriter, AnUnfinishedOrEmptyAnimationLeavesNoFile)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> frame = pattern(8, 8, 1, 0);
    {
        GifWriter gif(folder.file("a.gif"), 8, 8, 10);
        gif.addGreyFrame(frame.data());
    } // destroyed before finish(), as when rendering fails half way
    {
        GifWriter gif(folder.file("b.gif"), 8, 8, 10);
        // An animation without frames is an error, not an empty file.
        EXPECT_THROW(gif.finish(), RuntimeException);
        EXPECT_THROW(gif.addGreyFrame(nullptr), RuntimeException);
    }
    EXPECT_THROW(GifWriter(folder.file("c.gif"), 0, 8, 10), RuntimeException);
    // GIF stores its width and height in 16 bits, so 70000 is over the limit of 65535.
    EXPECT_THROW(GifWriter(folder.file("c.gif"), 8, 70000, 10), RuntimeException);
    EXPECT_THAT(folder.entries(), IsEmpty());
}

TEST(AtomicOutputFile, AppearsOnlyOnCommitWithTheUsualPermissions)
{
    TemporaryFolder folder;
    const std::string target = folder.file("out.bin");
    {
        AtomicOutputFile file(target);
        file.write("abc", 3);
        // Until commit the bytes sit beside the target, under a hidden name built from its own.
        EXPECT_THAT(folder.entries(), ElementsAre(::testing::StartsWith(".out.bin.")));
        file.commit();
    }
    EXPECT_THAT(folder.entries(), ElementsAre("out.bin"));
    EXPECT_EQ(readBytes(target), (std::vector<char>{'a', 'b', 'c'}));
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // With a mask of 022 this expects 0644. A file left at 0600, as mkstemp makes them, would
    // fail.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    {
        AtomicOutputFile replacement(target);
        replacement.write("xy", 2);
    } // not committed: the old file stays as it was
    EXPECT_EQ(readBytes(target), (std::vector<char>{'a', 'b', 'c'}));
    EXPECT_THAT(folder.entries(), ElementsAre("out.bin"));
}

TEST(AtomicOutputFile, RefusesMissingFoldersAndFolderTargets)
{
    TemporaryFolder folder;
    EXPECT_THROW(AtomicOutputFile(folder.file("missing/x")), RuntimeException);
    EXPECT_THROW(AtomicOutputFile(folder.path()), RuntimeException);
    // The trailing slash leaves no file name after the last separator.
    EXPECT_THROW(AtomicOutputFile(folder.path() + "/"), RuntimeException);
    EXPECT_THROW(AtomicOutputFile::checkTarget(folder.file("missing/x")), RuntimeException);
    EXPECT_THROW(AtomicOutputFile::checkTarget(folder.path()), RuntimeException);
    EXPECT_NO_THROW(AtomicOutputFile::checkTarget(folder.file("fine.png")));
    EXPECT_THAT(folder.entries(), IsEmpty()) << "checking creates nothing";
}

TEST(AtomicOutputFile, TheSignalHandlerCleanupRemovesPendingFiles)
{
    TemporaryFolder folder;
    AtomicOutputFile a(folder.file("a")), b(folder.file("b"));
    a.write("1", 1);
    // Two entries although b was given no bytes: the file is made by the constructor, not by the
    // first write.
    EXPECT_EQ(folder.entries().size(), 2u);
    // Called directly, with no signal raised. It is static and clears the files of both objects,
    // whose destructors later run with their files already gone.
    AtomicOutputFile::removePendingFilesFromSignalHandler();
    EXPECT_THAT(folder.entries(), IsEmpty());
}

// A writer that starts while the process is stopping leaves no file, whichever thread it is on.
TEST(AtomicOutputFile, NoFileOutlivesItsCreationOnceNewFilesAreRefused)
{
    TemporaryFolder folder;
    const std::string target = folder.file("late.png");
    // Refusing cannot be undone, so it happens in a child process.
    EXPECT_EXIT(
        {
            AtomicOutputFile::refuseNewFiles();
            try {
                AtomicOutputFile late(target);
            } catch (const RuntimeException& e) {
                // The exit code carries the result to the parent: 3 for a refusal that mentions
                // stopping, 4 for another RuntimeException, 0 when the file could be made.
                std::exit(std::string(e.what()).find("stopping") != std::string::npos ? 3 : 4);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    // The child works on the same folder, so a file it left would be seen here.
    EXPECT_THAT(folder.entries(), IsEmpty());
}

// The temporary name adds to the target's: names up to the longest the file system takes are
// still written, and a longer one is refused before anything is made.
TEST(AtomicOutputFile, WritesNamesUpToTheLongestAFileSystemTakes)
{
    TemporaryFolder folder;
    const std::vector<std::uint8_t> grey = pattern(5, 3, 1, 4);
    const long longest = ::pathconf(folder.path().c_str(), _PC_NAME_MAX);
    // pathconf gives -1 on failure or when there is no limit, which stops the test here. A limit
    // above 20 also keeps the lengths below positive: 21 - 13 - 4 still leaves four letters.
    ASSERT_GT(longest, 20);
    // With a limit of 255 these are names of 242, 243, 254 and 255 bytes; the 4 taken off in the
    // loop is the length of ".png".
    for (long length : {longest - 13, longest - 12, longest - 1, longest}) {
        const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'n') + ".png";
        EXPECT_NO_THROW(AtomicOutputFile::checkTarget(folder.file(name))) << length;
        PngWriter::writeGrey(folder.file(name), grey.data(), 5, 3);
        EXPECT_EQ(decodePng(folder.file(name)).pixels, grey) << length;
        EXPECT_THAT(folder.entries(), ElementsAre(name));
        // Removed so that the next round again finds its own name alone in the folder.
        std::filesystem::remove(folder.file(name));
    }
    // One byte too many: 255 - 3 letters and the 4 of ".png" make 256.
    const std::string tooLong = folder.file(std::string(static_cast<std::size_t>(longest) - 3, 'n') + ".png");
    try {
        AtomicOutputFile::checkTarget(tooLong);
        ADD_FAILURE() << "a name longer than the file system takes is refused";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.what(), HasSubstr("the name is " + std::to_string(longest + 1) + " bytes long"));
    }
    // Braces are needed: with parentheses the statement would declare a new variable called
    // tooLong instead of passing the path.
    EXPECT_THROW(AtomicOutputFile{tooLong}, RuntimeException);
    EXPECT_THAT(folder.entries(), IsEmpty());
}

// As cp and shells do, a link is written through: it stays a link, and the file it leads to
// (through further links, in another folder) gets the new bytes.
TEST(AtomicOutputFile, WritesThroughSymbolicLinksToTheFileTheyLeadTo)
{
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.file("real"));
    writeText(folder.file("real/picture.png"), "old");
    // A relative link, which is resolved from the folder holding the link; the next one is
    // absolute and leads through this one.
    std::filesystem::create_symlink("real/picture.png", folder.file("first.png"));
    std::filesystem::create_symlink(folder.file("first.png"), folder.file("second.png"));
    const std::vector<std::uint8_t> grey = pattern(4, 6, 1, 9);
    for (const char* link : {"first.png", "second.png"}) {
        // Compared with the canonical path, as the temporary folder may itself be reached through
        // a link.
        EXPECT_EQ(AtomicOutputFile::resolveTarget(folder.file(link)),
                  std::filesystem::canonical(folder.file("real/picture.png")).string());
        PngWriter::writeGrey(folder.file(link), grey.data(), 4, 6);
        EXPECT_TRUE(std::filesystem::is_symlink(folder.file(link))) << link;
        EXPECT_EQ(decodePng(folder.file("real/picture.png")).pixels, grey) << link;
    }
    EXPECT_THAT(folder.entries(), ElementsAre("first.png", "real", "second.png"));
    EXPECT_THAT(entriesOf(folder.file("real")), ElementsAre("picture.png")) << "no temporary file left";
}

// One kind of node that must not be overwritten. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores; message is a part of the expected error text.
struct NodeCase {
    const char* name;
    std::function<void(const std::string& path)> make; // puts the node at path
    const char* message;
};

class AtomicOutputFileNode : public ::testing::TestWithParam<NodeCase> {};

// A device, FIFO or folder under the name, or a link to one or to nothing, is never replaced: it
// is refused before anything is written, and stays as it was.
TEST_P(AtomicOutputFileNode, IsRefusedAndLeftAsItWas)
{
    TemporaryFolder folder;
    const std::string target = folder.file("out.gif");
    GetParam().make(target);
    struct stat before {};
    // lstat looks at the link itself, where stat would follow it and fail for a link to nothing.
    // It also ends the test if make put nothing there, because an ASSERT inside make returns only
    // from the lambda.
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);
    // Taken after make, which may add more than the target: the linked FIFO is a second entry.
    const std::vector<std::string> entries = folder.entries();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // First the check alone, then a whole writer with a frame; both must give the same
            // refusal.
            if (attempt == 0) AtomicOutputFile::checkTarget(target);
            else GifWriter(target, 4, 4, 10).addGreyFrame(pattern(4, 4, 1, 0).data());
            ADD_FAILURE() << "not refused";
        } catch (const RuntimeException& e) {
            // The message starts with the path as the caller gave it, even when the trouble lies
            // where a link leads.
            EXPECT_THAT(e.what(), HasSubstr("cannot write " + target + ": "));
            EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
        }
    }
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    // A file renamed over the node would bring another inode, and the mode holds the node's type
    // as well as its permissions.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(folder.entries(), entries);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, AtomicOutputFileNode,
    ::testing::Values(
        NodeCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                 "it is a FIFO, not a regular file"},
        NodeCase{"LinkToAFifo",
                 [](const std::string& p) {
                     // Opening a FIFO for writing normally waits for a reader, so a writer that
                     // opened it before looking at its type could hang the test.
                     ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
                     std::filesystem::create_symlink(p + ".fifo", p);
                 },
                 "it is a FIFO, not a regular file"},
        NodeCase{"LinkToADevice", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
                 "leads to /dev/null: it is a character device, not a regular file"},
        NodeCase{"LinkToAFolder",
                 [](const std::string& p) { std::filesystem::create_symlink(std::filesystem::path(p).parent_path(), p); },
                 "it is a folder"},
        NodeCase{"LinkToNothing", [](const std::string& p) { std::filesystem::create_symlink("gone/none.gif", p); },
                 "it is a symbolic link to gone/none.gif, which does not exist"}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

} // namespace
