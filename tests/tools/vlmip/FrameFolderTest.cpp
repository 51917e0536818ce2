/*
 * Checks how a series of PNG frames lands in a folder: the constructor claims the folder, write
 * adds frames by index, and commit decides whether they stay. Without a commit, the destructor
 * takes back the frames and a folder it made itself. The braces in the tests therefore matter,
 * because closing one undoes an uncommitted run and also lets go of the lock on the folder.
 */
#include "FrameFolder.h"
#include "ToolFixtures.h"

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

using namespace tool_fixtures;
using vlmip::FrameFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Six grey bytes, one per pixel, fill the 3 x 2 frame passed to write.
const std::vector<std::uint8_t> kFrame(6, 100);

TEST(FrameFolder, AFailedRunTakesItsFramesAndItsNewFolderAway)
{
    TemporaryFolder folder;
    {
        FrameFolder frames(folder.file("new"), 2);
        frames.write(0, kFrame.data(), 3, 2);
        frames.write(1, kFrame.data(), 3, 2);
        EXPECT_THAT(entriesOf(folder.file("new")), ElementsAre("frame-000.png", "frame-001.png"));
    } // not committed, as when a later frame or output fails
    EXPECT_THAT(folder.entries(), IsEmpty());

    std::filesystem::create_directory(folder.file("old"));
    writeText(folder.file("old/notes.txt"), "kept");
    {
        // The folder exists already and is named with a trailing slash, so the undo may remove the
        // frame but neither the folder nor the notes in it.
        FrameFolder frames(folder.file("old/"), 1);
        frames.write(0, kFrame.data(), 3, 2);
    }
    EXPECT_THAT(entriesOf(folder.file("old")), ElementsAre("notes.txt")) << "what was there before stays";
}

TEST(FrameFolder, ACommittedRunKeepsItsFrames)
{
    TemporaryFolder folder;
    {
        // Indices run up to 1499, which needs four digits; a series of 2 frames gets three, as in
        // frame-000.png.
        FrameFolder frames(folder.file("f"), 1500);
        EXPECT_EQ(frames.frameName(7), "frame-0007.png") << "enough digits for every frame";
        frames.write(7, kFrame.data(), 3, 2);
        frames.commit();
    }
    EXPECT_THAT(entriesOf(folder.file("f")), ElementsAre("frame-0007.png"));
}

TEST(FrameFolder, RefusesFoldersItCannotUseBeforeMakingAnything)
{
    TemporaryFolder folder;
    writeText(folder.file("file"), "x");
    EXPECT_THROW(FrameFolder(folder.file("file"), 1), com::velorn::RuntimeException);
    // The parent folder none does not exist, and the listing below shows that it is not made along
    // the way.
    EXPECT_THROW(FrameFolder(folder.file("none/f"), 1), com::velorn::RuntimeException);
    EXPECT_THROW(FrameFolder::checkTarget(""), com::velorn::RuntimeException);
    // Opening a FIFO for reading normally waits for a writer, so a refusal that came too late
    // could hang instead of throwing.
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    EXPECT_THROW(FrameFolder(folder.file("fifo"), 1), com::velorn::RuntimeException);
    // A name of 300 characters is longer than the 255 bytes that common file systems allow.
    EXPECT_THROW(FrameFolder(folder.file(std::string(300, 'f')), 1), com::velorn::RuntimeException);
    EXPECT_THAT(folder.entries(), ElementsAre("fifo", "file"));
    EXPECT_NO_THROW(FrameFolder::checkTarget(folder.path()));
    EXPECT_NO_THROW(FrameFolder::checkTarget(folder.file("new")));
}

// A lock on the folder keeps a second writer out, in this process or another, until the first
// is gone.
TEST(FrameFolder, TwoWritersNeverShareAFolder)
{
    TemporaryFolder folder;
    const std::string shared = folder.file("f");
    {
        FrameFolder first(shared, 2);
        first.write(0, kFrame.data(), 3, 2);
        // The first attempt goes through checkTarget and the second through the constructor; both
        // must see the lock and give the same message.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0) FrameFolder::checkTarget(shared);
                else FrameFolder second(shared, 2);
                ADD_FAILURE() << "a second writer is refused";
            } catch (const com::velorn::RuntimeException& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot write frames into " + shared +
                                                           ": another run is writing frames there"));
            }
        }
        EXPECT_THAT(entriesOf(shared), ElementsAre("frame-000.png")) << "the refused writer takes nothing away";
        first.commit();
    }
    // The first writer's scope has closed, so the folder can be claimed again. Its frame-000.png
    // is overwritten rather than cleared away, which leaves commit nothing to report.
    FrameFolder next(shared, 1);
    next.write(0, kFrame.data(), 3, 2);
    EXPECT_THAT(next.commit(), IsEmpty());
}

// Only the frames that lay in the folder before the series began, and that it did not write
// again, are cleared away: a frame put there while it ran is not this series' to remove.
TEST(FrameFolder, ACommitRemovesOnlyEarlierFramesItDidNotWrite)
{
    TemporaryFolder folder;
    const std::string f = folder.file("f");
    std::filesystem::create_directory(f);
    for (const char* name : {"frame-000.png", "frame-002.png", "frame-003.png", "frame-0001.png"}) {
        writeText(f + "/" + name, "earlier");
    }
    FrameFolder frames(f, 2);
    frames.write(0, kFrame.data(), 3, 2);
    frames.write(1, kFrame.data(), 3, 2);
    writeText(f + "/frame-007.png", "made since");
    // Renaming puts a different file under the name frame-003.png, which was there at the start.
    // Commit must keep it, so a match by name alone is not enough to remove a frame.
    writeText(f + "/replacement", "made since");
    std::filesystem::rename(f + "/replacement", f + "/frame-003.png");
    // The four-digit frame-0001.png is cleared too, although this series names its frames with
    // three digits.
    EXPECT_THAT(frames.commit(), ElementsAre("frame-0001.png", "frame-002.png"));
    EXPECT_THAT(entriesOf(f), ElementsAre("frame-000.png", "frame-001.png", "frame-003.png", "frame-007.png"));
}

} // namespace
