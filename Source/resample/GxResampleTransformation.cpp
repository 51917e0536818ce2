/*
 * Checks the numbers of an affine mapping about a volume's centre, builds it, and holds at most
 * one further transformation to apply after it. That second part is either handed in ready-made or
 * fitted here to landmark pairs; both setters fill the same slot, so the last successful call
 * wins. GetPair lends out raw pointers to the two parts, so a pair taken before a setter call must
 * be fetched again.
 */
#include <GxResampleTransformation.h>

#include <vlCore/Throwable.h>
#include <vlTransformation/GxRbfTransformation.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The affine part, its scale checked first so that the message names the factor.
GxAffineTransformation affineAboutCentre(const com::velorn::imaging::PhysicalFrame& frame,
                                         const GxVector3D<double>& rotation, const GxVector3D<double>& translation,
                                         const GxVector3D<double>& scale)
{
    for (unsigned int k = 0; k < 3; ++k) {
        if (!GxResampleTransformation::isScaleInRange(scale[k])) {
            char factor[32];
            std::snprintf(factor, sizeof factor, "%.6g", scale[k]);
            throw com::velorn::RuntimeException(std::string("scale factor ") + factor +
                                                    ": every factor must lie between 0.001 and 1000 (negative mirrors)",
                                                com::velorn::kIllegalArgumentException);
        }
    }
    // The scale needs no finiteness test here, since NaN and infinity already fail the range test
    // above.
    if (!isFinite(rotation) || !isFinite(translation)) {
        throw com::velorn::RuntimeException("the rotation and the translation must be finite numbers",
                                            com::velorn::kIllegalArgumentException);
    }
    return GxAffineTransformation(rotation, translation, scale, frame.centre());
}

} // namespace

// frame must stay declared before affine in the class: members are initialised in declaration
// order, and affine reads the centre from frame.
GxResampleTransformation::GxResampleTransformation(const Volume& volume, const GxVector3D<double>& rotation,
                                                   const GxVector3D<double>& translation,
                                                   const GxVector3D<double>& scale)
    : frame(volume), affine(affineAboutCentre(frame, rotation, translation, scale))
{
}

GxResampleTransformation::~GxResampleTransformation() = default;

bool GxResampleTransformation::isScaleInRange(double factor)
{
    // The sign is dropped, so -2 passes as 2, while 0 and 0.0005 fall below 0.001. NaN fails both
    // comparisons and gives false.
    const double magnitude = std::fabs(factor);
    return magnitude >= 1.0 / kLargestScale && magnitude <= kLargestScale;
}

void GxResampleTransformation::SetDisplacementField(std::unique_ptr<GxTransformation> field)
{
    second = std::move(field);
}

void GxResampleTransformation::SetLandmarks(const std::vector<GxVector3D<double>>& outputPoints,
                                            const std::vector<GxVector3D<double>>& inputPoints)
{
    std::vector<GxVector3D<double>> targets, sources;
    for (const GxVector3D<double>& p : outputPoints) targets.push_back(frame.pointFromPatient(p));
    for (const GxVector3D<double>& p : inputPoints) sources.push_back(frame.pointFromPatient(p));
    try {
        // The spline is built completely before the assignment, so a throw leaves the previous
        // second component in place.
        second = std::make_unique<GxRbfTransformation>(targets, sources);
    } catch (const com::velorn::RuntimeException& e) {
        std::string why = e.getMessage();
        const std::string prefix = "GxRbfTransformation: ";
        // A message shorter than the prefix compares unequal and is kept whole.
        if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
        throw com::velorn::RuntimeException(why, com::velorn::kIllegalArgumentException);
    }
}

GxTransformationPair GxResampleTransformation::GetPair()
{
    return GxTransformationPair(&affine, second.get());
}
