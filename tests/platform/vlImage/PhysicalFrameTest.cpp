/*
 * Checks the mapping between voxel indices, patient coordinates and the volume-aligned physical
 * frame, where a coordinate is index * spacing - origin. A PhysicalFrame is built from a
 * MedicalVolume, and patient points should reach it by going back to an index through the inverse
 * of the index-to-patient matrix. The tests compare that route with the direct one from the index,
 * for an oblique matrix and for the default one, and check that a matrix without an inverse is
 * refused.
 */
#include <vlImage/PhysicalFrame.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <cstring>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::PhysicalFrame;
using Vec = GxVector3D<double>;

namespace {

MedicalVolume<unsigned short> gridOf(unsigned int nx, unsigned int ny, unsigned int nz)
{
    MedicalVolume<unsigned short> v;
    v.setDimension(nx, ny, nz);
    v.setSpacing(0.8, 1.25, 2.5);
    v.setOrigin(3.0, -4.0, 7.5);
    return v;
}

// Patient x runs along -index y, patient y along index z and patient z along index x: a
// matrix with no zero-free shortcut, so that every product is exercised.
MedicalVolume<unsigned short> obliqueVolume()
{
    MedicalVolume<unsigned short> v = gridOf(10, 6, 4);
    GxMatrix<double> m = GxMatrix<double>::identity(4);
    // The entries have the sizes of the spacings 0.8, 1.25 and 2.5, so distances agree in patient
    // space and in the frame. Index (1, 2, 3) lands at patient (37.5, -4.5, 100.8).
    m(0, 0) = 0.0, m(0, 1) = -1.25, m(0, 3) = 40.0;
    m(1, 1) = 0.0, m(1, 2) = 2.5, m(1, 3) = -12.0;
    m(2, 2) = 0.0, m(2, 0) = 0.8, m(2, 3) = 100.0;
    v.setIndexToPatientMatrix(m);
    return v;
}

void expectNear(const Vec& expected, const Vec& actual, const char* what)
{
    // The frames meet through a matrix inverse: a few units in the last place.
    for (unsigned int k = 0; k < 3; ++k) EXPECT_NEAR(expected[k], actual[k], 1e-12) << what << ", axis " << k;
}

TEST(PhysicalFrame, PlacesIndexIAtISpacingMinusOrigin)
{
    const PhysicalFrame frame(obliqueVolume());
    const Vec index(2.0, 5.0, 3.0);
    const Vec expected(2.0 * 0.8 - 3.0, 5.0 * 1.25 + 4.0, 3.0 * 2.5 - 7.5);
    EXPECT_EQ(frame.pointFromIndex(index), expected);
    EXPECT_EQ(transformAsPoint(frame.getPhysicalFromIndex(), index), expected);
    // The centre is the midpoint of the first and last voxel positions, index (n - 1) / 2, not n /
    // 2.
    EXPECT_EQ(frame.centre(), frame.pointFromIndex(Vec(4.5, 2.5, 1.5)));
}

TEST(PhysicalFrame, PatientPointsAndVectorsReachTheFrameThroughTheIndexToPatientMatrix)
{
    const MedicalVolume<unsigned short> volume = obliqueVolume();
    const PhysicalFrame frame(volume);
    const Vec a(1.0, 2.0, 3.0), b(7.5, 0.25, 2.0);
    const Vec patientA = transformAsPoint(volume.getIndexToPatientMatrix(), a);
    const Vec patientB = transformAsPoint(volume.getIndexToPatientMatrix(), b);
    expectNear(frame.pointFromIndex(a), frame.pointFromPatient(patientA), "point");
    expectNear(frame.pointFromIndex(a), transformAsPoint(frame.getPhysicalFromPatient(), patientA), "matrix");
    // Subtracting two points cancels the translation, so a vector must be mapped by the linear
    // part alone.
    expectNear(frame.pointFromIndex(b) - frame.pointFromIndex(a), frame.vectorFromPatient(patientB - patientA),
               "vector");
    expectNear(a, transformAsPoint(frame.getIndexFromPatient(), patientA), "index");
}

TEST(PhysicalFrame, AVolumeWithoutItsOwnMatrixPassesPatientCoordinatesUnchanged)
{
    const PhysicalFrame frame(gridOf(5, 5, 5));
    const Vec p(0.1, -0.7, 1e-3);
    // Exact equality is asked for here: multiplying a matrix by its computed inverse could leave
    // rounding errors.
    EXPECT_EQ(frame.pointFromPatient(p), p);
    EXPECT_EQ(frame.vectorFromPatient(p), p);
    const GxMatrix<double> identity = GxMatrix<double>::identity(4);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) EXPECT_EQ(frame.getPhysicalFromPatient()(r, c), identity(r, c));
}

TEST(PhysicalFrame, RefusesASingularIndexToPatientMatrix)
{
    MedicalVolume<unsigned short> volume = gridOf(3, 3, 3);
    GxMatrix<double> flat = GxMatrix<double>::identity(4);
    // Zeroing this entry puts every slice at patient z = 0, so no inverse exists.
    flat(2, 2) = 0.0;
    volume.setIndexToPatientMatrix(flat);
    try {
        const PhysicalFrame frame(volume);
        FAIL() << "a singular matrix was accepted";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        EXPECT_NE(std::strstr(e.what(), "singular"), nullptr) << e.what();
    }
}

} // namespace
