// Uses the installed volume file layer the way a C++ viewer would, as vlmip does: writes the
// built-in phantom as NIfTI, reads it back and renders it; exits non-zero on a mismatch.
#include <vlMip.h>
#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/VolumeReader.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

int main()
{
    using namespace com::velorn::volumeio;
    char folder[] = "/tmp/vlVolumeIOConsumer-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    const std::string path = std::string(folder) + "/phantom.nii.gz";

    const auto phantom = CtAngiographyPhantom::generate(32, 32, 24);
    NiftiWriter::write(*phantom, path);
    const LoadedVolume loaded = VolumeReader::read(path, "CT");
    std::remove(path.c_str());
    ::rmdir(folder);
    if (loaded.volume->getDimensions() != phantom->getDimensions() || loaded.info.format != "NIfTI-1") return 1;

    GxRendererMipProjection2D renderer;
    GxMipViewSettings view;
    view.viewportWidth = view.viewportHeight = 64;
    view.angularPosition = 30.0;
    view.applyTo(renderer, loaded.volume.get());
    const std::unique_ptr<GxRenderedImage> image(renderer.Render());
    if (!image) return 1;
    const GxDisplayWindow window = GxDisplayWindow::automatic(renderer, *image);
    std::printf("vlVolumeIO consumer: %s %s, %u x %u x %u, window W %g L %g\n", loaded.info.format.c_str(),
                loaded.info.sourceDatatype.c_str(), loaded.volume->getDimensionX(), loaded.volume->getDimensionY(),
                loaded.volume->getDimensionZ(), window.width, window.level);
    return 0;
}
