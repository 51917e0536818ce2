// Uses the installed package the way a client does, through the umbrella header alone, and names
// something of every layer it brings; exits non-zero on a mismatch.
#include <vlMip.h>

#include <cstdio>

int main()
{
    // vlCore
    if (com::velorn::floor(-0.5) != -1 || com::velorn::truncate(-0.5) != 0 || com::velorn::getNumberOfProcessors() == 0)
        return 1;

    // vlImage and vlMath
    com::velorn::imaging::MedicalVolume<unsigned short> volume;
    volume.setDimension(4, 4, 2);
    volume.setVoxel(1, 2, 1, 123);
    volume.setUniformRescale(1.0, -1024.0);
    GxRenderedImage image(2, 2, 1.0, 1.0, GxVector3D<double>(), 0.0f, GxVector3D<double>(0, 0, 1),
                          GxVector3D<double>(1, 0, 0), 3, 4, GxMatrix<double>::identity(4),
                          GxMatrix<double>::identity(4));
    GxRenderedImage copy(image);
    if (copy.screenY != 4 || volume.getVoxel(1, 2, 1) != 123) return 1;

    // vlTransformation: the exception Resample throws for a pair without components.
    try {
        com::velorn::imaging::Resample(volume, volume, GxTransformationPair());
        return 1;
    } catch (const EmptyTransformationException& e) {
        std::printf("vlMip consumer: %s (%s)\n", e.what(), e.getClassName());
    }

    // vlCore's exception family, as the library throws it for a missing image.
    try {
        GxRendererBase::ApplyColourMap(nullptr, nullptr, 400.0, 40.0);
        return 1;
    } catch (const com::velorn::AssertionError& e) {
        std::printf("vlMip consumer: %s (%s)\n", e.what(), e.getClassName());
    }
    return 0;
}
