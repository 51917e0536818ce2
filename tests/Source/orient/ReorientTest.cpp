/*
 * Checks Reorient on small synthetic volumes whose voxel values and grids are known by
 * construction. The sources are stored in various axis orders, turned or sheared off the patient
 * axes, or deliberately malformed. Results are judged through three matrices: the new volume's own
 * matrix leads from its index to the spin frame, patientFromSpinFrame leads on to patient space,
 * and sourceIndexFromIndex leads back to the source voxel. Copied voxels are compared exactly,
 * while requantised or resampled ones get a tolerance derived from the slice's rescale slope or
 * range. Some tests also render frames and compare or measure them.
 */
#include <Reorient.h>

#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>

#include <OrientedVolumes.h>
#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace com::velorn::imaging;
using namespace oriented_volumes;

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using VolumeEx16 = GxMedicalVolumeEx<unsigned short>;

constexpr SpinAxis kAxes[] = {SpinAxis::HeadFoot, SpinAxis::AnteriorPosterior, SpinAxis::LeftRight};

// Stored codes can't be compared across volumes, because a slice may have its own slope and
// intercept. With the pair (0.5, 100), a stored 40 is 120. The table is indexed by slice, so it
// needs an entry for z.
double physicalValue(const Volume16& v, unsigned int x, unsigned int y, unsigned int z)
{
    const auto& pair = v.getRescaleSlopeAndIntercept()[z];
    return v.getVoxel(x, y, z) * pair.first + pair.second;
}

GxVector3D<double> transform(const GxMatrix<double>& m, double x, double y, double z)
{
    return transformAsPoint(m, GxVector3D<double>(x, y, z));
}

// The letters name the patient directions in which x, y and z grow, so the last one is the
// direction in which slices advance. For AnteriorPosterior, "RSA" has coronal slices running
// towards the front. The return after the switch serves HeadFoot and keeps a path for values
// outside the enum.
const char* standardCode(SpinAxis axis)
{
    switch (axis) {
    case SpinAxis::AnteriorPosterior: return "RSA";
    case SpinAxis::LeftRight: return "ASR";
    case SpinAxis::HeadFoot: break;
    }
    return "RAS";
}

// Only the third letter counts: the slices must be stacked along patient axis 2, in either
// direction, whatever the in-plane order. "PLS" and "LPI" qualify for a head-foot spin, but "RSA"
// does not, since its slices advance along axis 1.
bool keepsAxialLayout(SpinAxis axis, const std::string& code)
{
    return axis == SpinAxis::HeadFoot && patientAxisOf(code[2]) == 2;
}

// Reorients and checks what every result has: a volume, and a note exactly when its values were
// not copied as they are.
ReorientedVolume reorientChecked(const Volume16& source, SpinAxis axis, bool resampled)
{
    // Uses EXPECT_ throughout, since the ASSERT_ macros return without a value and so need a void
    // function. A caller must therefore assert r.volume itself before dereferencing it.
    ReorientedVolume r = Reorient(&source, axis);
    EXPECT_TRUE(r.volume);
    EXPECT_EQ(r.resampled, resampled);
    EXPECT_EQ(r.note.empty(), !resampled) << r.note;
    return r;
}

// One test parameter: the axis to spin about, and the orientation code in which the source is
// stored.
struct LayoutCase {
    SpinAxis axis;
    std::string code;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of the type it prints.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.code << " spun " << getSpinAxisName(c.axis);
}

// The axis's name as a test name takes it: "headfoot".
std::string testNameOf(SpinAxis axis)
{
    std::string name = getSpinAxisName(axis);
    // GoogleTest accepts only letters, digits and underscores in parameterised test names, so the
    // hyphens have to go.
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

// Gives names such as "headfoot_LPS". They must be unique within the suite, which holds because an
// axis and code pair occurs once in the list of cases.
std::string layoutCaseName(const testing::TestParamInfo<LayoutCase>& info)
{
    return testNameOf(info.param.axis) + "_" + info.param.code;
}

std::vector<LayoutCase> everyLayoutCase()
{
    std::vector<LayoutCase> cases;
    for (SpinAxis axis : kAxes)
        for (const std::string& code : allOrientationCodes()) cases.push_back({axis, code});
    return cases;
}

class ReorientLayout : public testing::TestWithParam<LayoutCase> {};

// Whatever order the file stored the voxels in, the same anatomy gives the same voxels in the
// standard layout (axial volumes spun head-foot keep theirs), and every voxel keeps its value and
// its patient position exactly.
TEST_P(ReorientLayout, CopiesIntoTheStandardLayoutKeepingEveryVoxelWhereItWas)
{
    const LayoutCase& c = GetParam();
    const std::unique_ptr<VolumeEx16> source = anatomyStoredAs(c.code);
    const ReorientedVolume r = reorientChecked(*source, c.axis, false);
    ASSERT_TRUE(r.volume);
    const Volume16& v = *r.volume;

    // The new volume's matrix ends in the spin frame, so patient positions need
    // patientFromSpinFrame applied after it. The order of the product matters: the right-hand
    // factor acts on the index first.
    const GxMatrix<double> patientFromIndex = r.patientFromSpinFrame * v.getIndexToPatientMatrix();
    EXPECT_EQ(orientationCode(patientFromIndex), keepsAxialLayout(c.axis, c.code) ? c.code : standardCode(c.axis));
    // Exact equality is fair here: a copy only permutes and flips axes, so both matrices hold
    // whole numbers and their product has no rounding.
    EXPECT_EQ(r.indexFromSourceIndex * r.sourceIndexFromIndex, GxMatrix<double>::identity(4));
    EXPECT_EQ(v.getModality(), source->getModality());

    for (unsigned int z = 0; z < v.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
                const Vec s = transform(r.sourceIndexFromIndex, x, y, z);
                const auto sx = static_cast<unsigned int>(s.x()), sy = static_cast<unsigned int>(s.y()),
                           sz = static_cast<unsigned int>(s.z());
                // The casts drop any fraction, so this equality fails unless the new voxel falls
                // exactly on a source voxel. It also has to hold before sx, sy and sz are used to
                // read the source below.
                ASSERT_EQ(Vec(sx, sy, sz), s);
                ASSERT_EQ(physicalValue(v, x, y, z), physicalValue(*source, sx, sy, sz));
                ASSERT_EQ(transform(patientFromIndex, x, y, z),
                          transform(source->getIndexToPatientMatrix(), sx, sy, sz));
            }

    // Sources that need rearranging must all end in the same voxels as the one already stored in
    // the standard layout. Axial sources spun head-foot are left out because they keep their own
    // order and so may differ from it voxel by voxel.
    if (!keepsAxialLayout(c.axis, c.code)) {
        const std::unique_ptr<VolumeEx16> standard = anatomyStoredAs(standardCode(c.axis));
        expectSameVolume(v, *Reorient(standard.get(), c.axis).volume);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOrientation, ReorientLayout, testing::ValuesIn(everyLayoutCase()), layoutCaseName);

TEST(Reorient, AxialVolumeSpunHeadFootIsCopiedAsItIs)
{
    // These codes cover slices running up and down, in-plane axes that are mirrored, and in-plane
    // axes that are swapped. None of that may trigger a rearrangement.
    for (const char* code : {"LPS", "RAS", "LPI", "PLS", "ARI"}) {
        SCOPED_TRACE(code);
        const std::unique_ptr<VolumeEx16> source = anatomyStoredAs(code);
        const ReorientedVolume r = Reorient(source.get());
        expectSameVolume(*r.volume, *source);
        EXPECT_EQ(r.sourceIndexFromIndex, GxMatrix<double>::identity(4));
        EXPECT_EQ(r.patientFromSpinFrame, GxMatrix<double>::identity(4));
    }
}

// A volume without a box of its own (the renderer computes one from its matrix) draws the same
// frames after reorientation, which gives the new volume that same box.
TEST(Reorient, AxialVolumeWithoutABoxRendersAsItDid)
{
    Volume16 plain;
    testing_volumes::fill(plain, 30, 20, 10, [](unsigned int x, unsigned int y, unsigned int z) {
        // The pattern stays below 200, and the added 1000 makes a bright line through all slices
        // at x 22, y 5. It lies away from the centre (14.5, 9.5), so it moves across the frame as
        // the volume turns and a wrong angle or mirrored axis shows.
        return static_cast<unsigned short>((x * 7 + y * 13 + z * 29) % 200 + (x == 22 && y == 5 ? 1000 : 0));
    });
    GxMatrix<double> patientFromIndex = GxMatrix<double>::scaling(0.7, 0.7, 2.5);
    // An offset from the patient origin makes the comparison notice a box that is placed wrongly,
    // and not just one of the wrong size.
    patientFromIndex(0, 3) = -10.0;
    patientFromIndex(2, 3) = 55.0;
    plain.setIndexToPatientMatrix(patientFromIndex);
    plain.setSpacing(0.7, 0.7, 2.5);
    const ReorientedVolume r = Reorient(&plain);
    EXPECT_EQ(r.volume->getIndexToPatientMatrix(), patientFromIndex);
    expectSameFrames(renderTurn(*r.volume, {0, 30, 135, 200}), renderTurn(plain, {0, 30, 135, 200}));
}

// A volume with markers near its faces, stored axially (LPS), 41 voxels of 1 mm a side.
std::unique_ptr<VolumeEx16> markedHead()
{
    auto v = std::make_unique<VolumeEx16>();
    v->setDimension(41, 41, 41);
    // Voxel (20, 20, 20), the exact middle of 41 voxels, is put at the patient origin. With
    // identity axes x grows to the patient's left, y to the back and z to the head.
    v->InitializePatientSpaceTransform(Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1), Vec(20, 20, 20), Vec(0, 0, 0),
                                       Vec(1, 1, 1));
    v->setUniformRescale(1.0, 0.0);
    // Fills a cube of 5 voxels a side, so the centre must stay at least 2 voxels from each face:
    // centres 4 and 36 cover 2 to 6 and 34 to 38. Each marker has its own value, by which it is
    // recognised in the frame.
    const auto mark = [&](int x, int y, int z, unsigned short value) {
        for (int dz = -2; dz <= 2; ++dz)
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) v->setVoxel(x + dx, y + dy, z + dz, value);
    };
    mark(20, 20, 36, 1000); // head
    mark(20, 4, 20, 2000);  // anterior
    mark(4, 20, 20, 3000);  // patient's right
    mark(36, 20, 20, 4000); // patient's left
    mark(20, 20, 4, 5000);  // feet
    mark(20, 36, 20, 6000); // posterior
    return v;
}

// Where in the frame a marker shows: its mean column and row, relative to the frame's centre
// (positive: right of the centre, below it).
Vec markerOffset(const Frame& f, float value)
{
    // Pixels are matched by exact value, so blended pixels at a marker's edge normally don't count
    // towards the mean.
    double column = 0, row = 0;
    int count = 0;
    for (unsigned int r = 0; r < f.height; ++r)
        for (unsigned int c = 0; c < f.width; ++c)
            if (f.at(c, r) == value) {
                column += c;
                row += r;
                ++count;
            }
    EXPECT_GT(count, 0) << "marker " << value << " not in the frame at " << f.angle << " degrees";
    // The centre lies between pixels when the size is even: in a frame 100 pixels wide it is 49.5,
    // so a mean column of 60 gives +10.5. A marker that isn't found has already failed the
    // expectation above; returning zeros avoids dividing by a count of 0.
    return count ? Vec(column / count - 0.5 * (f.width - 1), row / count - 0.5 * (f.height - 1), 0) : Vec(0, 0, 0);
}

// Four of the six markers, named by their values. The other two lie on the line of sight at angle
// 0 and show near the middle, as the anterior (2000) and posterior (6000) ones do for a head-foot
// spin.
struct PictureCase {
    SpinAxis axis;
    float top, bottom, right, left; // the markers that come out there at angle 0
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << getSpinAxisName(c.axis);
}

class ReorientPicture : public testing::TestWithParam<PictureCase> {};

// The pictures SpinAxis.h promises when the renderer flips as vlmip does: the spin axis's
// direction at the top and, at angle 0, the spin frame's x to the right.
TEST_P(ReorientPicture, ComesOutUprightAsDocumented)
{
    const PictureCase& c = GetParam();
    const std::unique_ptr<VolumeEx16> head = markedHead();
    const ReorientedVolume r = Reorient(head.get(), c.axis);
    const Frame frame = renderTurn(*r.volume, {0}, 128).at(0);
    const Vec top = markerOffset(frame, c.top), bottom = markerOffset(frame, c.bottom);
    const Vec right = markerOffset(frame, c.right), left = markerOffset(frame, c.left);
    // Rows grow downwards, so the top marker has a negative offset. The limit of 10 pixels proves
    // which side a marker is on, while the tolerance of 2 proves that it isn't shifted sideways,
    // as a tilted picture would show.
    EXPECT_LT(top.y(), -10);
    EXPECT_NEAR(top.x(), 0, 2);
    EXPECT_GT(bottom.y(), 10);
    EXPECT_GT(right.x(), 10);
    EXPECT_NEAR(right.y(), 0, 2);
    EXPECT_LT(left.x(), -10);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, ReorientPicture,
    testing::Values(PictureCase{SpinAxis::HeadFoot, 1000, 5000, 4000, 3000},         // head up, left right
                    PictureCase{SpinAxis::AnteriorPosterior, 2000, 6000, 4000, 3000}, // anterior up, left right
                    PictureCase{SpinAxis::LeftRight, 3000, 4000, 1000, 5000}),       // right up, head right
    [](const testing::TestParamInfo<PictureCase>& info) { return testNameOf(info.param.axis); });

// Slices of different rescale pairs (float data, per-slice DICOM rescale) mixed into new slices.
TEST(Reorient, MixedRescalePairsAreRequantisedOverEachNewSlice)
{
    // An anterior-posterior slice takes one row from each axial source slice, so it mixes their
    // slopes. A stored 40 means 110 in source slice 0 (slope 0.25) and 120 in slice 1 (slope 0.5),
    // which no single pair can express with the old codes.
    std::unique_ptr<VolumeEx16> source = anatomyStoredAs("LPS");
    Volume16::RescaleTable pairs;
    for (unsigned int z = 0; z < source->getDimensionZ(); ++z) pairs.push_back({0.25 * (z + 1), 100.0});
    source->setRescaleSlopeAndIntercept(pairs);
    // The anterior row holds 0 in every slice: one value, 100, wherever it ends up.
    for (unsigned int z = 0; z < source->getDimensionZ(); ++z)
        for (unsigned int x = 0; x < source->getDimensionX(); ++x) source->setVoxel(x, 0, z, 0);

    const ReorientedVolume r = Reorient(source.get(), SpinAxis::AnteriorPosterior);
    // Requantised values still sit on their original voxels, so resampled stays false although the
    // note isn't empty. That is why this test calls Reorient directly: reorientChecked expects an
    // empty note whenever nothing was resampled.
    EXPECT_FALSE(r.resampled);
    EXPECT_NE(r.note.find("requantised"), std::string::npos) << r.note;
    const Volume16& v = *r.volume;
    ASSERT_EQ(v.getRescaleSlopeAndIntercept().size(), v.getDimensionZ());
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
        // A first pass finds the range of physical values the new slice must hold, because the
        // permitted error depends on it. A range from 100 to 750 spread over 65535 steps gives
        // steps of about 0.0099 and a tolerance of about 0.005.
        double low = 1e300, high = -1e300;
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
                const Vec s = transform(r.sourceIndexFromIndex, x, y, z);
                const double expected = physicalValue(*source, unsigned(s.x()), unsigned(s.y()), unsigned(s.z()));
                low = std::min(low, expected);
                high = std::max(high, expected);
            }
        // Half a code step of the slice's range, and the rounding of the products.
        const double tolerance = 0.5 * (high - low) / 65535.0 + 1e-9 * high;
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
                const Vec s = transform(r.sourceIndexFromIndex, x, y, z);
                ASSERT_NEAR(physicalValue(v, x, y, z),
                            physicalValue(*source, unsigned(s.x()), unsigned(s.y()), unsigned(s.z())), tolerance);
            }
    }
    // The anterior row is the first slice of the anterior-posterior layout's last slice.
    const unsigned int anteriorSlice = v.getDimensionZ() - 1;
    // A slice with a single value has no range to divide into steps. Slope 0 with the value as
    // intercept gives exactly 100 whatever code is stored.
    EXPECT_EQ(v.getRescaleSlopeAndIntercept()[anteriorSlice], std::make_pair(0.0, 100.0));
}

TEST(Reorient, SlicesThatStaySlicesKeepTheirRescalePairsExactly)
{
    // Coronal slices running towards P: the anterior-posterior layout reverses them.
    std::unique_ptr<VolumeEx16> source = anatomyStoredAs("RSP");
    Volume16::RescaleTable pairs;
    // Each slice gets a different pair, (0.5, 0), (1.5, -7), (2.5, -14) and so on, so a table left
    // in the old order or shifted by one slice can't pass.
    for (unsigned int z = 0; z < source->getDimensionZ(); ++z) pairs.push_back({0.5 + z, -7.0 * z});
    source->setRescaleSlopeAndIntercept(pairs);
    const ReorientedVolume r = Reorient(source.get(), SpinAxis::AnteriorPosterior);
    // Each new slice comes from one source slice, so its codes and pair can be carried over
    // together. An empty note confirms that nothing was requantised.
    EXPECT_EQ(r.note, "");
    Volume16::RescaleTable reversed(pairs.rbegin(), pairs.rend());
    EXPECT_EQ(r.volume->getRescaleSlopeAndIntercept(), reversed);
}

// A volume of 20 x 24 x 16 voxels on the given grid, holding the linear ramp 100 + 3i + 5j + 7k of
// its own indices, which trilinear sampling reproduces exactly wherever it samples inside.
std::unique_ptr<VolumeEx16> rampOn(const GxMatrix<double>& patientFromIndex)
{
    auto v = std::make_unique<VolumeEx16>();
    v->setDimension(20, 24, 16);
    Vec axes[3], spacing;
    for (unsigned int k = 0; k < 3; ++k) {
        // A column of the matrix is the patient-space step for one index step, so its length is
        // the spacing along that index axis.
        axes[k] = Vec(patientFromIndex(0, k), patientFromIndex(1, k), patientFromIndex(2, k));
        spacing[k] = axes[k].normL2();
    }
    v->InitializePatientSpaceTransform(axes[0], axes[1], axes[2], Vec(0, 0, 0),
                                       Vec(patientFromIndex(0, 3), patientFromIndex(1, 3), patientFromIndex(2, 3)),
                                       spacing);
    // Set last, so that the volume carries exactly the matrix given, shear included. The tests
    // compare positions against that same matrix.
    v->setIndexToPatientMatrix(patientFromIndex);
    v->setUniformRescale(1.0, 0.0);
    // The values run from 100 at voxel (0, 0, 0) to 100 + 57 + 115 + 105 = 377, well within an
    // unsigned short. The minimum of 100 is also what the oblique test expects outside the source.
    for (unsigned int k = 0; k < 16; ++k)
        for (unsigned int j = 0; j < 24; ++j)
            for (unsigned int i = 0; i < 20; ++i) v->setVoxel(i, j, k, static_cast<unsigned short>(100 + 3 * i + 5 * j + 7 * k));
    return v;
}

// The same ramp at fractional indices: (1.5, 2, 0) gives 100 + 4.5 + 10 = 114.5. Its coefficients
// must match those in rampOn.
double rampAt(const Vec& index)
{
    return 100.0 + 3.0 * index.x() + 5.0 * index.y() + 7.0 * index.z();
}

// Spacing (1, 1.5, 2) along axes turned by degrees about LPS axis `about` (0, 1, 2).
GxMatrix<double> turnedGrid(unsigned int about, double degrees)
{
    const double t = degrees * 3.14159265358979323846 / 180.0, c = std::cos(t), s = std::sin(t);
    GxMatrix<double> turn = GxMatrix<double>::identity(4);
    // The two axes that turn, in cyclic order: 1 and 2 for axis 0, 2 and 0 for axis 1. This keeps
    // the sense of rotation the same for all three.
    const unsigned int u = (about + 1) % 3, w = (about + 2) % 3;
    turn(u, u) = c;
    turn(u, w) = -s;
    turn(w, u) = s;
    turn(w, w) = c;
    // Scaling acts on the index first and the turn follows, so the grid axes stay perpendicular.
    // In the opposite order the unequal spacings would shear the grid.
    GxMatrix<double> grid = turn * GxMatrix<double>::scaling(1.0, 1.5, 2.0);
    grid(0, 3) = -12.0;
    grid(1, 3) = 7.0;
    grid(2, 3) = 40.0;
    return grid;
}

// Axial slices that step forwards as they rise, as a tilted CT gantry writes them: a sheared grid.
GxMatrix<double> gantryTiltGrid(double degrees)
{
    GxMatrix<double> grid = GxMatrix<double>::scaling(1.0, 1.5, 2.0);
    // Only the slice step leaves its axis. At 15 degrees each slice moves 2 x tan(15) = 0.54 mm
    // towards the front for every 2 mm it rises, while rows and columns stay aligned.
    grid(1, 2) = -2.0 * std::tan(degrees * 3.14159265358979323846 / 180.0);
    grid(2, 3) = -30.0;
    return grid;
}

struct ObliqueCase {
    const char* name;
    GxMatrix<double> patientFromIndex;
    SpinAxis axis;
    // The largest angle off the axes as the note spells it, with two decimals and no sign, so a
    // grid turned by -20 degrees expects "20.00".
    const char* degreesOff;
};

void PrintTo(const ObliqueCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReorientOblique : public testing::TestWithParam<ObliqueCase> {};

TEST_P(ReorientOblique, ResamplesOntoAnAlignedGridThatHoldsTheWholeVolume)
{
    const ObliqueCase& c = GetParam();
    const std::unique_ptr<VolumeEx16> source = rampOn(c.patientFromIndex);
    const ReorientedVolume r = reorientChecked(*source, c.axis, true);
    ASSERT_TRUE(r.volume);
    EXPECT_NE(r.note.find(std::string("up to ") + c.degreesOff + " degrees"), std::string::npos) << r.note;
    EXPECT_NE(r.note.find("resampled"), std::string::npos) << r.note;
    const Volume16& v = *r.volume;
    const GxMatrix<double>& spinFromIndex = v.getIndexToPatientMatrix();
    const GxMatrix<double> patientFromIndex = r.patientFromSpinFrame * spinFromIndex;
    EXPECT_EQ(orientationCode(patientFromIndex), standardCode(c.axis));
    // In an aligned grid each index axis moves along just one spin-frame axis, so each column has
    // a single non-zero entry. The comparison with 0.0 is exact: even a tiny residue of the old
    // tilt fails.
    for (unsigned int k = 0; k < 3; ++k) {
        int nonZero = 0;
        for (unsigned int row = 0; row < 3; ++row) nonZero += spinFromIndex(row, k) != 0.0;
        EXPECT_EQ(nonZero, 1) << "index axis " << k << " is not aligned";
        // Steps no longer than one source voxel.
        const Vec step(r.sourceIndexFromIndex(0, k), r.sourceIndexFromIndex(1, k), r.sourceIndexFromIndex(2, k));
        EXPECT_LE(step.normL2(), 1.0 + 1e-9);
    }

    // Every corner of the source's box lies inside the new grid's box.
    GxMatrix<double> indexFromPatient;
    patientFromIndex.getInverse(indexFromPatient);
    const GxVector3D<unsigned int> n = source->getDimensions(), m = v.getDimensions();
    for (unsigned int corner = 0; corner < 8; ++corner) {
        // Voxel centres lie at whole indices, so the box reaches half a voxel past the outer ones:
        // from -0.5 to 19.5 for 20 voxels. The three bits of corner choose the low or high end
        // along x, y and z.
        const Vec edge((corner & 1) ? n.x() - 0.5 : -0.5, (corner & 2) ? n.y() - 0.5 : -0.5,
                       (corner & 4) ? n.z() - 0.5 : -0.5);
        const Vec inNew = transformAsPoint(indexFromPatient, transformAsPoint(c.patientFromIndex, edge));
        for (unsigned int k = 0; k < 3; ++k) {
            EXPECT_GE(inNew[k], -0.5 - 1e-9);
            EXPECT_LE(inNew[k], m[k] - 0.5 + 1e-9);
        }
    }

    int inside = 0;
    for (unsigned int z = 0; z < m.z(); ++z) {
        const auto& pair = v.getRescaleSlopeAndIntercept()[z];
        // Half a code step, and the float buffer Resample fills (values below 400).
        const double tolerance = 0.5 * std::abs(pair.first) + 1e-3;
        for (unsigned int y = 0; y < m.y(); ++y)
            for (unsigned int x = 0; x < m.x(); ++x) {
                const Vec s = transform(r.sourceIndexFromIndex, x, y, z);
                // Two routes to patient space must agree: directly through the new volume's
                // matrices, and through the source index and the source's matrix.
                ASSERT_NEAR((transform(patientFromIndex, x, y, z) - transformAsPoint(c.patientFromIndex, s)).normL2(),
                            0.0, 1e-9);
                // Sorts samples into three zones. Along an axis of 20 voxels, 0 to 19 lies inside
                // and must match the ramp, and below -1 or above 20 on any axis lies clearly
                // outside. A sample in the rim between them, such as -0.5, isn't checked.
                bool within = true, farOut = false;
                for (unsigned int k = 0; k < 3; ++k) {
                    within = within && s[k] >= 0.0 && s[k] <= n[k] - 1.0;
                    farOut = farOut || s[k] < -1.0 || s[k] > n[k];
                }
                if (within) {
                    ++inside;
                    ASSERT_NEAR(physicalValue(v, x, y, z), rampAt(s), tolerance) << "at " << x << ", " << y << ", " << z;
                } else if (farOut) {
                    // Outside the source the new grid is filled with 100, the lowest value of the
                    // ramp, and not with 0.
                    ASSERT_NEAR(physicalValue(v, x, y, z), 100.0, tolerance) << "outside, at " << x << ", " << y << ", " << z;
                }
            }
    }
    // Without this count the test would pass even if no sample fell inside the source and the ramp
    // was never compared.
    EXPECT_GT(inside, 1000);
}

// The cases cover a turn about each patient axis, one small angle, and a shear in which only the
// slice direction is off. The sheared grid is also spun about a second axis, which gives it a
// different standard layout.
INSTANTIATE_TEST_SUITE_P(
    Grids, ReorientOblique,
    testing::Values(ObliqueCase{"TurnedAboutLeftRight", turnedGrid(0, 20.0), SpinAxis::HeadFoot, "20.00"},
                    ObliqueCase{"TurnedAboutAnteriorPosterior", turnedGrid(1, -20.0), SpinAxis::AnteriorPosterior, "20.00"},
                    ObliqueCase{"TurnedAboutHeadFoot", turnedGrid(2, 35.0), SpinAxis::LeftRight, "35.00"},
                    ObliqueCase{"ScannerTiltOfFourDegrees", turnedGrid(0, 4.0), SpinAxis::HeadFoot, "4.00"},
                    ObliqueCase{"GantryTilt", gantryTiltGrid(15.0), SpinAxis::HeadFoot, "15.00"},
                    ObliqueCase{"GantryTiltSpunFrontToBack", gantryTiltGrid(15.0), SpinAxis::AnteriorPosterior, "15.00"}),
    [](const testing::TestParamInfo<ObliqueCase>& info) { return std::string(info.param.name); });

// Each way of filling the new volume reads through the offset tables for any layout of the
// source and splits its slices among workers: the same voxels whatever the layout and count.
TEST(Reorient, SameVoxelsForAnyLayoutAndAnyNumberOfWorkers)
{
    // Takes the volume over and hands it back with a different slope for each slice. New slices
    // that cut across the old ones then have to be requantised.
    const auto withMixedPairs = [](std::unique_ptr<VolumeEx16> v) {
        Volume16::RescaleTable pairs;
        for (unsigned int z = 0; z < v->getDimensionZ(); ++z) pairs.push_back({1.0 + z, 3.0});
        v->setRescaleSlopeAndIntercept(pairs);
        return v;
    };
    struct Job {
        const char* name;
        std::unique_ptr<VolumeEx16> source;
        SpinAxis axis;
    };
    Job jobs[] = {{"slice by slice", anatomyStoredAs("PIR"), SpinAxis::HeadFoot},
                  {"rows across slices", anatomyStoredAs("LPS"), SpinAxis::LeftRight},
                  {"requantised", withMixedPairs(anatomyStoredAs("PIR")), SpinAxis::HeadFoot},
                  {"resampled", rampOn(turnedGrid(0, 20.0)), SpinAxis::AnteriorPosterior}};
    for (Job& job : jobs) {
        SCOPED_TRACE(job.name);
        // The run with one worker is the reference. Seven workers split the slices differently,
        // and the scrambled run also uses seven. Scrambling changes the source in place, so it
        // must come after the two runs on the original layout.
        com::velorn::setNumberOfProcessors(1);
        const ReorientedVolume one = Reorient(job.source.get(), job.axis);
        com::velorn::setNumberOfProcessors(7);
        const ReorientedVolume seven = Reorient(job.source.get(), job.axis);
        testing_volumes::useScrambledLayout(*job.source);
        const ReorientedVolume scrambled = Reorient(job.source.get(), job.axis);
        // The worker count is a global setting: without this call the tests that run afterwards
        // would inherit 7.
        com::velorn::setNumberOfProcessors(0);
        EXPECT_TRUE(one.volume->hasContiguousLayout());
        expectSameVolume(*one.volume, *seven.volume);
        expectSameVolume(*one.volume, *scrambled.volume);
    }
}

TEST(Reorient, GridsWithinTheAlignmentToleranceAreCopiedWithTheirExactMatrix)
{
    const std::unique_ptr<VolumeEx16> nearlyAligned = rampOn(turnedGrid(0, 0.5 * kAlignedAxisDegrees));
    const ReorientedVolume r = Reorient(nearlyAligned.get(), SpinAxis::LeftRight);
    EXPECT_FALSE(r.resampled);
    const GxMatrix<double> patientFromIndex = r.patientFromSpinFrame * r.volume->getIndexToPatientMatrix();
    // The small remaining tilt stays in the matrix instead of being straightened, so no voxel
    // moves. Exact equality shows that the new matrix is the source's with only its index axes
    // rearranged.
    EXPECT_EQ(patientFromIndex, nearlyAligned->getIndexToPatientMatrix() * r.sourceIndexFromIndex);

    // Half and twice the tolerance bracket the threshold from both sides. An angle exactly on it
    // would leave the outcome to rounding.
    const std::unique_ptr<VolumeEx16> justBeyond = rampOn(turnedGrid(0, 2.0 * kAlignedAxisDegrees));
    EXPECT_TRUE(Reorient(justBeyond.get(), SpinAxis::LeftRight).resampled);
}

// One input that Reorient must reject. The message is a fragment to be found in the exception's
// text, not the whole of it.
struct BadInput {
    const char* name;
    std::function<std::unique_ptr<Volume16>()> make; // null for no volume
    SpinAxis axis;
    const char* message;
};

// A valid volume of 4 x 3 x 3 voxels. The cases below break one property of it at a time, so the
// refusal can be traced to that property.
std::unique_ptr<Volume16> smallVolume()
{
    auto v = std::make_unique<Volume16>();
    testing_volumes::fill(*v, 4, 3, 3, [](unsigned int x, unsigned int, unsigned int) { return x; });
    return v;
}

void PrintTo(const BadInput& c, std::ostream* os)
{
    *os << c.name;
}

class ReorientRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(ReorientRefuses, BadInputWithAClearMessage)
{
    const BadInput& c = GetParam();
    // An empty std::function tests as false, which is how the NoVolume case passes a null pointer
    // to Reorient.
    const std::unique_ptr<Volume16> volume = c.make ? c.make() : nullptr;
    try {
        Reorient(volume.get(), c.axis);
        // Reached only if Reorient accepts the input. An exception of another type isn't caught
        // here, and GoogleTest reports it as a failure of its own.
        FAIL() << "no exception";
    } catch (const com::velorn::RuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        // The kind of error is carried by the exception's class name, so catching the C++ type
        // alone wouldn't tell an illegal argument from other runtime errors.
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReorientRefuses,
    testing::Values(
        BadInput{"NoVolume", nullptr, SpinAxis::HeadFoot, "Reorient: no volume"},
        BadInput{"ZeroDimension",
                 [] {
                     auto v = std::make_unique<Volume16>();
                     v->setDimension(4, 0, 3);
                     return v;
                 },
                 SpinAxis::HeadFoot, "the volume has no voxels (4 x 0 x 3)"},
        BadInput{"UnknownAxis", smallVolume, static_cast<SpinAxis>(9), "unknown spin axis 9"},
        BadInput{"ShortRescaleTable",
                 [] {
                     auto v = smallVolume();
                     v->setRescaleSlopeAndIntercept({{1.0, 0.0}, {1.0, 0.0}});
                     return v;
                 },
                 SpinAxis::AnteriorPosterior, "2 rescale pairs for 3 slices"},
        BadInput{"ParallelIndexAxes",
                 [] {
                     auto v = smallVolume();
                     GxMatrix<double> m = GxMatrix<double>::identity(4);
                     // The third column becomes (1, 0, 0), the same as the first. Two index axes
                     // then run in the same direction and the matrix has no inverse.
                     m(0, 2) = 1.0;
                     m(2, 2) = 0.0;
                     v->setIndexToPatientMatrix(m);
                     return v;
                 },
                 SpinAxis::HeadFoot, "singular"},
        BadInput{"MatrixNotFinite",
                 [] {
                     auto v = smallVolume();
                     GxMatrix<double> m = GxMatrix<double>::identity(4);
                     // The NaN sits in the translation only, so the 3 x 3 part is still the
                     // identity. A test for a singular matrix based on that part wouldn't notice
                     // it.
                     m(1, 3) = std::numeric_limits<double>::quiet_NaN();
                     v->setIndexToPatientMatrix(m);
                     return v;
                 },
                 SpinAxis::LeftRight, "matrix is not finite"},
        BadInput{"ZeroSpacing",
                 [] {
                     auto v = smallVolume();
                     // The matrix is valid and set explicitly, which leaves the zero spacing along
                     // y as the only reason to refuse.
                     v->setIndexToPatientMatrix(GxMatrix<double>::identity(4));
                     v->setSpacing(1.0, 0.0, 1.0);
                     return v;
                 },
                 SpinAxis::HeadFoot, "spacing (1, 0, 1) must be finite and non-zero"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

} // namespace
