#pragma once

#include "DicomImageFile.h"

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/StoredValueConverter.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// The images of one series (slice files, or frames of multi-frame files) stacked into a volume.
//
// The images must agree in size, orientation and pixel spacing. They are sorted along the slice
// normal (row direction x column direction) and placed on a regular grid along it, so that each
// keeps the place where it was taken:
// - evenly spaced images (within 1%) are the grid, at their mean distance;
// - when the distances are whole multiples of one step (images missing from a regular series,
//   files without pixel data, uneven but commensurate spacing) the grid has that step, the
//   images sit on it exactly and the places between them are interpolated linearly;
// - otherwise the grid has the smallest distance, and each place takes the image within 1% of a
//   step of it or is interpolated linearly between the two images around it.
// The grid has at most four places per image (a coarser step otherwise). Pixel spacings and
// slice distances must lie within kSmallestSpacing to kLargestSpacing. Images that step
// sideways as they go (a tilted gantry) get a sheared grid: the slice axis of the
// index-to-patient matrix follows them, fitted through the first image. Notes say what was
// done. Each image keeps its Rescale Slope and Intercept; interpolated places share the pair of
// the volume when it has one, else get their own.
class DicomSliceStack {
public:
    // source: the folder or file the images come from, which messages name.
    explicit DicomSliceStack(std::string source);

    // A frame of file to stack; the file must stay until build.
    void add(DicomImageFile& file, const DicomFrameGeometry& frame);
    // A slice file of the series without pixel data, which notes about gaps name.
    void addWithoutPixels(const DicomImageFile& file);

    // Reads the pixels and makes the volume and what is known about it (format, datatype,
    // slices, identity, window, notes). decoded hears, after each image, how many have been
    // decoded; it may be empty. Throws RuntimeException (kIOException) naming the image for
    // images that disagree or lie at one position, a pixel spacing or slice distance beyond what
    // a scan has, pixel data that cannot be decoded, and a volume of more voxels than 32-bit
    // offsets address.
    LoadedVolume build(const std::function<void(std::size_t decoded, std::size_t images)>& decoded = {});

    // A nanometre and a kilometre: no image has pixels or slices closer or further apart, and
    // within them the volume's matrices and their inverses stay well within doubles.
    static constexpr double kSmallestSpacing = 1e-6;
    static constexpr double kLargestSpacing = 1e6;

private:
    struct Image {
        DicomImageFile* file = nullptr;
        DicomFrameGeometry geometry;
        double along = 0.0; // position along the slice normal
        std::vector<char> pixels;
    };
    // What a place of the grid shows: an image as it is, or a blend of the two around it.
    struct Place {
        int image = -1; // an image's index, or -1 for a blend
        int below = -1;
        int above = -1;
        double weight = 0.0; // of above
    };
    struct Grid {
        std::vector<Place> places;
        double spacing = 1.0;
    };
    // The distances between neighbouring images along the normal, once sorted.
    struct Distances {
        double smallest = INFINITY;
        double largest = 0.0;
        std::size_t widest = 1; // the image after the largest distance
        double extent = 0.0;    // from the first image to the last
        double mean = 0.0;
    };

    std::string label(const Image& image) const;
    void checkAgreement() const;
    void checkPixelSpacing() const;
    GxVector3D<double> sortAlongNormal();

    Grid placeImages(std::vector<std::string>& notes) const;
    Grid oneSliceGrid(std::vector<std::string>& notes) const;
    Distances measureDistances() const;
    bool commonStepGrid(const Distances& distances, Grid& grid, std::vector<std::string>& notes) const;
    Grid nearestImagesGrid(const Distances& distances, std::vector<std::string>& notes) const;
    std::string withoutPixelsAt(double along, double spacing) const;

    GxVector3D<double> fitSliceAxis(const GxVector3D<double>& normal, std::vector<std::string>& notes) const;
    void checkVoxelCount(const Grid& grid) const;
    void readPixels(std::vector<std::string>& notes,
                    const std::function<void(std::size_t decoded, std::size_t images)>& decoded);
    bool haveOnePixelType() const;
    StoredValueConverter::Result convertImages(imaging::MedicalVolume<unsigned short>& converted) const;
    StoredValueConverter::Result convertOntoGrid(const Grid& grid, imaging::GxMedicalVolumeEx<unsigned short>& volume);
    static void placeOnGrid(const Grid& grid, const imaging::MedicalVolume<unsigned short>& converted,
                            imaging::GxMedicalVolumeEx<unsigned short>& volume);
    void placeInPatientSpace(imaging::GxMedicalVolumeEx<unsigned short>& volume, const GxVector3D<double>& sliceAxis,
                             double sliceSpacing) const;
    void describe(const StoredValueConverter::Result& result, VolumeFileInfo& about) const;

    std::string source;
    std::vector<Image> images;
    std::vector<DicomFrameGeometry> withoutPixels;
    std::vector<std::string> withoutPixelsNames;
};

} // namespace com::velorn::volumeio
