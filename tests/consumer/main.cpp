// Uses the installed package the way a client does, through the umbrella header alone, and names
// something of every layer it brings; exits non-zero on a mismatch.
#include <vlMip.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const std::string& what)
{
    std::fprintf(stderr, "vlMip consumer: FAILED: %s\n", what.c_str());
    return 1;
}

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

} // namespace

int main()
{
    // vlCore
    if (com::velorn::floor(-0.5) != -1 || com::velorn::truncate(-0.5) != 0 || com::velorn::getNumberOfProcessors() == 0)
        return fail("vlCore's floor, truncate or processor count");

    // vlImage and vlMath
    com::velorn::imaging::MedicalVolume<unsigned short> volume;
    volume.setDimension(4, 4, 2);
    volume.setVoxel(1, 2, 1, 123);
    volume.setUniformRescale(1.0, -1024.0);
    GxRenderedImage image(2, 2, 1.0, 1.0, GxVector3D<double>(), 0.0f, GxVector3D<double>(0, 0, 1),
                          GxVector3D<double>(1, 0, 0), 3, 4, GxMatrix<double>::identity(4),
                          GxMatrix<double>::identity(4));
    GxRenderedImage copy(image);
    if (copy.screenY != 4 || volume.getVoxel(1, 2, 1) != 123) return fail("a copied image or a voxel");

    // vlTransformation: the exception Resample throws for a pair without components, with its
    // message and Java class as the library gives them.
    try {
        com::velorn::imaging::Resample(volume, volume, GxTransformationPair());
        return fail("Resample took a transformation pair without components");
    } catch (const EmptyTransformationException& e) {
        if (!same(e.what(), "Transformation pair must have at least one component.") ||
            !same(e.getClassName(), "java/lang/IllegalArgumentException")) {
            return fail(std::string("Resample refused an empty pair with ") + e.what() + " (" + e.getClassName() + ")");
        }
    }

    // vlCore's exception family, as the library throws it for a missing image.
    try {
        GxRendererBase::ApplyColourMap(nullptr, nullptr, 400.0, 40.0);
        return fail("ApplyColourMap took a missing image");
    } catch (const com::velorn::AssertionError& e) {
        if (!same(e.what(), "There was no image data to map") || !same(e.getClassName(), "java/lang/AssertionError")) {
            return fail(std::string("ApplyColourMap refused a missing image with ") + e.what() + " (" +
                        e.getClassName() + ")");
        }
    }
    std::printf("vlMip consumer: every layer answers through the installed umbrella header, the refusals of an "
                "empty transformation pair and of a missing image included\n");
    return 0;
}
