/*
 * Prepares the sampler for one volume: it reduces the rescale table to its distinct pairs, to
 * learn whether one slope and intercept serve every slice, and derives the bounds that isInside
 * tests from the dimensions.
 */
#include <GxVoxelSampler.h>

#include <algorithm>
#include <utility>
#include <vector>

GxVoxelSampler::GxVoxelSampler(const com::velorn::imaging::MedicalVolume<unsigned short>* v)
    : uniformRescale(false), rescaleSlope(0.0), rescaleIntercept(0.0), volume(v)
{
    // Sorting works on a local copy, because valueAt looks up the volume's own table by slice.
    std::vector<std::pair<double, double>> pairs = v->getRescaleSlopeAndIntercept();
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    uniformRescale = pairs.size() == 1;
    if (!pairs.empty()) {
        rescaleSlope = pairs.front().first;
        rescaleIntercept = pairs.front().second;
    }
    minIndex = GxVector3D<int>(0, 0, 0);
    maxIndex = GxVector3D<int>(static_cast<int>(v->getDimensionX()) - 1, static_cast<int>(v->getDimensionY()) - 1,
                               static_cast<int>(v->getDimensionZ()) - 1);
    // 0.49999 rather than 0.5, so that every inside point rounds to an index within the volume.
    lowerBound = GxVector3D<double>(minIndex.x() - 0.49999, minIndex.y() - 0.49999, minIndex.z() - 0.49999);
    // Four voxels give 3.49999, which valueAt turns into floor(3.99999) = 3.
    upperBound = GxVector3D<double>(maxIndex.x() + 0.49999, maxIndex.y() + 0.49999, maxIndex.z() + 0.49999);
}
