/*
 * Checks that a FrameFolder cleans up after itself unless commit() was called. The destructor does
 * the removal, so each test closes a block around the object before it looks at the disk. Targets
 * that cannot be used are refused by an exception.
 */
#include "FrameFolder.h"
#include "ToolFixtures.h"

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tool_fixtures;
using vlmip::FrameFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Six grey pixels, enough for the 3 x 2 frame that each write passes.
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
        // The folder existed before and is named with a trailing slash. Only the frame may go, not
        // the folder or the notes in it.
        FrameFolder frames(folder.file("old/"), 1);
        frames.write(0, kFrame.data(), 3, 2);
    }
    EXPECT_THAT(entriesOf(folder.file("old")), ElementsAre("notes.txt")) << "what was there before stays";
}

TEST(FrameFolder, ACommittedRunKeepsItsFrames)
{
    TemporaryFolder folder;
    {
        // The frame count given here sets the digits: 1500 frames need four, while the two frames
        // above get the minimum of three. Committing after a single write is allowed.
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
    // The parent folder does not exist, and the listing below shows that it was not created on the
    // way.
    EXPECT_THROW(FrameFolder(folder.file("none/f"), 1), com::velorn::RuntimeException);
    EXPECT_THROW(FrameFolder::checkTarget(""), com::velorn::RuntimeException);
    EXPECT_THAT(folder.entries(), ElementsAre("file"));
    EXPECT_NO_THROW(FrameFolder::checkTarget(folder.path()));
    EXPECT_NO_THROW(FrameFolder::checkTarget(folder.file("new")));
}

} // namespace
