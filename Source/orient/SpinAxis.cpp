/*
 * Keeps one table that ties each spin axis to its name and its rotation, so that the name lookups
 * and the two matrix getters work from the same data. Lookups by axis go through entryOf, which
 * throws for a value not in the table; the lookup by name compares the text exactly, case
 * included, and throws likewise. Both matrices come from the same rows, one the transpose of the
 * other.
 */
#include <SpinAxis.h>

#include <vlCore/Throwable.h>

namespace com::velorn::imaging {

namespace {

struct SpinAxisEntry {
    SpinAxis axis;
    const char* name;
    // The LPS directions of the spin frame's x, y and z axes: the rows of spin-from-patient.
    int rows[3][3];
};

constexpr SpinAxisEntry kSpinAxes[] = {
    {SpinAxis::HeadFoot, "head-foot", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {SpinAxis::AnteriorPosterior, "anterior-posterior", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
    {SpinAxis::LeftRight, "left-right", {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
};

const SpinAxisEntry& entryOf(SpinAxis axis)
{
    for (const SpinAxisEntry& entry : kSpinAxes) {
        if (entry.axis == axis) return entry;
    }
    throw RuntimeException("unknown spin axis " + std::to_string(static_cast<int>(axis)) +
                               " (head-foot, anterior-posterior or left-right)",
                           kIllegalArgumentException);
}

// The rows are orthonormal, so writing them as columns gives the inverse. For anterior-posterior,
// the rows take the anterior direction (0, -1, 0) to (0, 0, 1), the spin frame's z.
GxMatrix<double> rotationOf(const SpinAxisEntry& entry, bool transposed)
{
    GxMatrix<double> m = GxMatrix<double>::identity(4);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c) (transposed ? m(c, r) : m(r, c)) = entry.rows[r][c];
    return m;
}

} // namespace

const char* getSpinAxisName(SpinAxis axis)
{
    return entryOf(axis).name;
}

SpinAxis getSpinAxisFromName(const std::string& name)
{
    for (const SpinAxisEntry& entry : kSpinAxes) {
        if (name == entry.name) return entry.axis;
    }
    throw RuntimeException("unknown spin axis \"" + name + "\": head-foot, anterior-posterior or left-right",
                           kIllegalArgumentException);
}

GxMatrix<double> getSpinFrameFromPatientMatrix(SpinAxis axis)
{
    return rotationOf(entryOf(axis), false);
}

GxMatrix<double> getPatientFromSpinFrameMatrix(SpinAxis axis)
{
    return rotationOf(entryOf(axis), true);
}

} // namespace com::velorn::imaging
