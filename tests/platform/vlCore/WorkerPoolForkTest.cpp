#include <GxRendererProjection2D.h>

#include <ProcessorCount.h>
#include <TestVolumes.h>

#include <vlCore/WorkerPool.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// The forked child starts threads of its own after a fork from a threaded parent; the thread
// sanitizer allows that only when told.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

using com::velorn::WorkerPool;
using com::velorn::imaging::MedicalVolume;

namespace {

constexpr double kAngles[] = {0.0, 37.0, 101.0};

// The projection at each angle of a renderer made anew, pixel after pixel.
std::vector<float> renderAngles(const MedicalVolume<unsigned short>& volume)
{
    GxRendererProjection2D renderer;
    renderer.SetViewport(0, 0, 90, 70);
    renderer.SetVolume(&volume);
    std::vector<float> pixels;
    for (const double angle : kAngles) {
        renderer.SetAngularPosition(angle);
        std::unique_ptr<GxRenderedImage> image(renderer.Render());
        if (!image) return {};
        pixels.insert(pixels.end(), image->getData(),
                      image->getData() + std::size_t(image->getWidth()) * image->getHeight());
    }
    return pixels;
}

// What the child found, as its exit status.
enum ChildStatus { kRenderedAlike = 0, kKeptTheParentsPool = 1, kRenderedOtherwise = 2, kStartedNoPool = 3 };

} // namespace

// A child of a parent whose workers run gets a pool of its own on its first call and renders
// what the parent renders; waiting on the parent's workers, which the child does not have, would
// hang it until the alarm ends it.
TEST(WorkerPoolThreaded, AForkedChildRendersWithAPoolOfItsOwnAsItsParentDoes)
{
    const ProcessorCount processors(4);
    MedicalVolume<unsigned short> volume;
    testing_volumes::fillRandom(volume, 41, 37, 23, 0.8, 1.0);
    const std::vector<float> parent = renderAngles(volume);
    ASSERT_FALSE(parent.empty());
    ASSERT_EQ(WorkerPool::getNumberOfWorkers(), 4u);

    const pid_t child = fork();
    ASSERT_NE(child, -1) << std::strerror(errno);
    if (child == 0) {
        alarm(120); // only a hang gets there
        int status = kRenderedAlike;
        if (WorkerPool::getNumberOfWorkers() != 0) status = kKeptTheParentsPool;
        const std::vector<float> own = renderAngles(volume);
        if (own != parent) status = kRenderedOtherwise;
        if (WorkerPool::getNumberOfWorkers() != 4) status = kStartedNoPool;
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), kRenderedAlike);

    EXPECT_EQ(renderAngles(volume), parent) << "the parent's pool still works";
}
