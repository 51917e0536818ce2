// Uses the installed headers and libraries the way a client does; exits non-zero on a mismatch.
#include <vlMip.h>

#include <vlCore/Throwable.h>
#include <vlImage/MedicalVolume.h>

#include <cstdio>

int main()
{
    com::velorn::imaging::MedicalVolume<unsigned short> volume;
    volume.setDimension(4, 4, 2);
    volume.setVoxel(1, 2, 1, 123);
    GxRenderedImage image(2, 2, 1.0, 1.0, GxVector3D<double>(), 0.0f, GxVector3D<double>(0, 0, 1),
                          GxVector3D<double>(1, 0, 0), 3, 4, GxMatrix<double>::identity(4),
                          GxMatrix<double>::identity(4));
    GxRenderedImage copy(image);
    try {
        throw com::velorn::AssertionError("checked", "java/lang/AssertionError");
    } catch (const com::velorn::Throwable& e) {
        if (copy.screenY != 4 || volume.getVoxel(1, 2, 1) != 123) return 1;
        std::printf("vlMip consumer: %s (%s)\n", e.what(), e.getClassName());
        return 0;
    }
}
