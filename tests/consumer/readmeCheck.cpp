// Runs the README's C++ example, as the installed package builds it, on ch2 (Debian's
// mricron-data) stored as a sagittal stack, and checks what it wrote: the study view's frame of
// that stack, which is the axial original's frame, upright (the head at the top) with the whole
// turn inside the picture. Exits non-zero on a mismatch.
#include <vlMip.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/PngWriter.h>
#include <vlVolumeIO/VolumeReader.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Volume = GxStudyView::Volume;
using Vec = GxVector3D<double>;
using com::velorn::imaging::GxMedicalVolumeEx;

const char* const kCh2 = "/usr/share/mricron/templates/ch2.nii.gz";
constexpr int kWidth = 640, kHeight = 480; // the example's viewport

bool fail(const std::string& what)
{
    std::fprintf(stderr, "vlMip README example: %s\n", what.c_str());
    return false;
}

// ch2, stored RAS, as a sagittal stack: i towards A, j towards S, k towards R; the same voxels
// in the same places.
std::shared_ptr<GxMedicalVolumeEx<unsigned short>> sagittalOf(const GxMedicalVolumeEx<unsigned short>& axial)
{
    const auto n = axial.getDimensions();
    const GxMatrix<double>& m = axial.getIndexToPatientMatrix();
    const auto& s = axial.getSpacing();
    auto v = std::make_shared<GxMedicalVolumeEx<unsigned short>>();
    v->setDimension(n.y(), n.z(), n.x());
    v->InitializePatientSpaceTransform(Vec(m(0, 1), m(1, 1), m(2, 1)), Vec(m(0, 2), m(1, 2), m(2, 2)),
                                       Vec(m(0, 0), m(1, 0), m(2, 0)), Vec(0, 0, 0), Vec(m(0, 3), m(1, 3), m(2, 3)),
                                       Vec(s.y(), s.z(), s.x()));
    v->setRescaleSlopeAndIntercept(Volume::RescaleTable(n.x(), axial.getRescaleSlopeAndIntercept()[0]));
    v->setModality(axial.getModality());
    for (unsigned int x = 0; x < n.x(); ++x)
        for (unsigned int z = 0; z < n.z(); ++z)
            for (unsigned int y = 0; y < n.y(); ++y) v->setVoxel(y, z, x, axial.getVoxel(x, y, z));
    return v;
}

// Runs program with its arguments, without a shell; its exit status, or -1.
int run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::vector<std::uint8_t> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool check(const std::string& folder)
{
    com::velorn::volumeio::LoadedVolume loaded = com::velorn::volumeio::VolumeReader::read(kCh2);
    const std::shared_ptr<const Volume> axial(std::move(loaded.volume));
    const auto sagittal = sagittalOf(dynamic_cast<const GxMedicalVolumeEx<unsigned short>&>(*axial));
    const std::string input = folder + "/ch2-sagittal.nii.gz", output = folder + "/ch2-sagittal.png";
    com::velorn::volumeio::NiftiWriter::write(*sagittal, input);
    if (run({VLMIP_README_EXAMPLE, input, output}) != 0) return fail("the example did not run to its end");

    // What it wrote is the study view's frame of the stack as the file holds it.
    const std::shared_ptr<const Volume> read(std::move(com::velorn::volumeio::VolumeReader::read(input).volume));
    GxStudyView view(read);
    view.SetViewport(kWidth, kHeight);
    const std::vector<std::uint8_t> frame = view.RenderFrame(30);
    const std::vector<std::uint8_t> png = bytesOf(output);
    if (png != com::velorn::volumeio::PngWriter::encode(frame.data(), kWidth, kHeight, 1)) {
        return fail(output + " is not the study view's frame of the sagittal stack");
    }
    if (view.GetSourceIndexFromDrawnIndex() == GxMatrix<double>::identity(4)) {
        return fail("the sagittal stack was drawn as it is stored, not laid out to turn head-foot");
    }

    // The frame of the axial original: the layout of the file does not show.
    GxStudyView original(axial);
    original.SetViewport(kWidth, kHeight);
    if (original.RenderFrame(30) != frame) return fail("the sagittal stack's frame differs from the axial original's");

    // Upright: the top of the head (its last sagittal rows) above its lowest slice's rows.
    const auto n = read->getDimensions();
    const Vec top((n.x() - 1) / 2.0, n.y() - 1.0, (n.z() - 1) / 2.0), bottom((n.x() - 1) / 2.0, 0.0, (n.z() - 1) / 2.0);
    if (!(view.ScreenPointOf(30, top).y() < view.ScreenPointOf(30, bottom).y())) {
        return fail("the head is not at the top of the picture");
    }
    // Fitted: at every angle the whole picture lies inside the viewport, and fills one side of it.
    for (int angle = 0; angle < 360; angle += 5) {
        const std::unique_ptr<GxRenderedImage> picture = view.Render(angle);
        const bool inside = picture->screenX >= 0 && picture->screenY >= 0 &&
                            picture->screenX + static_cast<int>(picture->getWidth()) <= kWidth &&
                            picture->screenY + static_cast<int>(picture->getHeight()) <= kHeight;
        const bool fills = picture->getWidth() >= 0.95 * kWidth || picture->getHeight() >= 0.95 * kHeight;
        if (!inside || !fills) return fail("the turn is not fitted into the viewport at " + std::to_string(angle));
    }
    std::printf("vlMip README example: %s, %u x %u x %u sagittal voxels, upright and fitted\n", output.c_str(),
                n.x(), n.y(), n.z());
    return true;
}

} // namespace

int main()
{
    char folder[] = "/tmp/vlMipReadmeCheck-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    bool good = false;
    try {
        good = check(folder);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    for (const char* name : {"/ch2-sagittal.nii.gz", "/ch2-sagittal.png"}) std::remove((std::string(folder) + name).c_str());
    ::rmdir(folder);
    return good ? 0 : 1;
}
