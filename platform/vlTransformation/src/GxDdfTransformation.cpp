/*
 * Offers a ready-made deformation field as a transformation. The constructor passes the given
 * field through validated before the member is initialised, so a zero or non-finite spacing, or a
 * non-finite origin, throws and no object comes into being. After that the member is simply handed
 * out by pointer.
 */
#include <vlTransformation/GxDdfTransformation.h>

#include <vlCore/Throwable.h>

#include <cmath>
#include <string>

namespace {

const GxDdfTransformation::Field& validated(const GxDdfTransformation::Field& field)
{
    const GxVector3D<double>& s = field.getSpacing();
    const GxVector3D<double> o = field.getOrigin();
    for (unsigned int k = 0; k < 3; ++k) {
        if (!std::isfinite(s[k]) || s[k] == 0.0) {
            throw com::velorn::RuntimeException("GxDdfTransformation: the field spacing " + std::to_string(s[k]) +
                                                    " on axis " + std::to_string(k) + " must be finite and non-zero",
                                                com::velorn::kIllegalArgumentException);
        }
        if (!std::isfinite(o[k])) {
            throw com::velorn::RuntimeException("GxDdfTransformation: the field origin on axis " + std::to_string(k) +
                                                    " is not finite",
                                                com::velorn::kIllegalArgumentException);
        }
    }
    return field;
}

} // namespace

GxDdfTransformation::GxDdfTransformation(const Field& field) : field(validated(field)) {}

GxDdfTransformation::~GxDdfTransformation() = default;

bool GxDdfTransformation::isMappable() const
{
    return true;
}

GxDdfTransformation::Field* GxDdfTransformation::getDeformationField()
{
    // Points at the member itself: it is valid only while this object lives, and the caller must
    // not delete it.
    return &field;
}
