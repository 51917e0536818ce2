/*
 * Checks the voxel storage behind volumes and slices: how coordinates map to offsets and blocks,
 * who owns the memory, and what is left after a refused call. Most volume tests fill a volume from
 * a pattern computed from the coordinates, change its layout, size or owner, and then compare
 * voxels with the pattern again. External memory is followed through a weak pointer, which shows
 * when the volume lets its owner go. The last tests cover the medical data on top:
 * index-to-patient matrices, rescale tables, modality and the patient-space box, and slice pixels.
 */
#include <vlImage/FlatVoxels.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/MedicalVolume.h>
#include <vlImage/OffsetTableVoxels.h>
#include <vlImage/Slice.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using namespace com::velorn::imaging;
using com::velorn::RuntimeException;

namespace {

// A step of one in x, y or z changes the value by 1, 7 or 131, so an access that is off by one is
// noticed. Values are not unique: (7, 0, 0) and (0, 1, 0) both give 7. The largest coordinates
// used here stay far below 65536, so the cast loses nothing.
unsigned short pattern(unsigned int x, unsigned int y, unsigned int z)
{
    return static_cast<unsigned short>(x + 7 * y + 131 * z);
}

TEST(Volume, DefaultLayoutIsContiguousWithBlocksOf32768)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 200, 100, 3, pattern); // 20000 voxels per slice: slices straddle blocks
    ASSERT_TRUE(v.hasContiguousLayout());
    EXPECT_EQ(v.getXOffsets()[5], 5u);
    EXPECT_EQ(v.getYOffsets()[2], 400u);
    EXPECT_EQ(v.getZOffsets()[2], 40000u);
    EXPECT_EQ(v.getNumberOfBlocks(), 2u); // 60000 voxels
    EXPECT_EQ(v.getBlocks()[1], v.getContiguousData() + 32768);

    // Offsets 32767 and 32768 are the last voxel of block 0 and the first of block 1.
    const unsigned int before = 32767, after = 32768;
    // Undoes offset = x + 200 * y + 20000 * z. Offset 32767 is voxel (167, 63, 1), as 167 + 12600
    // + 20000 = 32767, and 32768 is its neighbour (168, 63, 1), so the block edge falls in the
    // middle of a row.
    const unsigned int xb = before % 200, yb = (before / 200) % 100, zb = before / 20000;
    const unsigned int xa = after % 200, ya = (after / 200) % 100, za = after / 20000;
    EXPECT_EQ(&v.getVoxel(xb, yb, zb), &v.getBlocks()[0][32767]);
    EXPECT_EQ(&v.getVoxel(xa, ya, za), &v.getBlocks()[1][0]);
    EXPECT_EQ(v.getVoxel(xa, ya, za), pattern(xa, ya, za));
    EXPECT_EQ(v.getContiguousData()[after], pattern(xa, ya, za));
}

TEST(Volume, NonDefaultLayoutIsAddressedThroughTheOffsetTables)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 190, 90, 4, pattern);
    testing_volumes::useScrambledLayout(v);
    EXPECT_FALSE(v.hasContiguousLayout());
    for (unsigned int z = 0; z < 4; ++z)
        for (unsigned int y = 0; y < 90; y += 7)
            for (unsigned int x = 0; x < 190; x += 3) ASSERT_EQ(v.getVoxel(x, y, z), pattern(x, y, z));
    // The last slice now comes first in storage.
    EXPECT_EQ(v.getContiguousData()[0], pattern(0, 0, 3));

    const MedicalVolume<unsigned short> copy(v);
    // The copy is made from the scrambled volume, so it must bring the offset tables along with
    // the voxels for the next read to find its value.
    EXPECT_NE(copy.getBlocks()[0], v.getBlocks()[0]) << "a copy owns its voxels";
    EXPECT_EQ(copy.getVoxel(189, 89, 0), pattern(189, 89, 0));
}

// The views hot loops read through: the offset-table view on any layout and the flat view on the
// contiguous one reach the same voxel as getVoxel, for reading and writing, across block edges.
TEST(VoxelViews, ReachTheVoxelGetVoxelReaches)
{
    MedicalVolume<unsigned short> flat;
    testing_volumes::fill(flat, 200, 100, 3, pattern); // slices straddle blocks
    // Copied before the layout is scrambled, so both volumes hold the same voxels and flat stays
    // contiguous, as the flat view needs.
    MedicalVolume<unsigned short> scrambled(flat);
    testing_volumes::useScrambledLayout(scrambled);
    const FlatVoxels<const unsigned short> flatView(flat);
    const OffsetTableVoxels<const unsigned short> flatTables(flat), scrambledTables(scrambled);
    for (unsigned int z = 0; z < 3; ++z)
        for (unsigned int y = 0; y < 100; y += 9)
            for (unsigned int x = 0; x < 200; x += 7) {
                ASSERT_EQ(flatView.at(x, y, z), pattern(x, y, z));
                ASSERT_EQ(flatView[flatView.xOffset(x) + flatView.yOffset(y) + flatView.zOffset(z)], pattern(x, y, z));
                ASSERT_EQ(flatTables.at(x, y, z), pattern(x, y, z));
                ASSERT_EQ(scrambledTables.at(x, y, z), pattern(x, y, z));
            }

    // The pattern gives 1154 at this last voxel, so neither 7 nor 9 can be there already.
    // Different values tell the two volumes' writes apart.
    OffsetTableVoxels<unsigned short>(scrambled).at(199, 99, 2) = 7;
    FlatVoxels<unsigned short>(flat).at(199, 99, 2) = 9;
    EXPECT_EQ(scrambled.getVoxel(199, 99, 2), 7);
    EXPECT_EQ(flat.getVoxel(199, 99, 2), 9);
}

TEST(Volume, BadLayoutsAreRefusedAndLeaveTheVolumeAlone)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 4, 3, 2, pattern);
    // Three x offsets for a width of 4: a table must have one entry per coordinate.
    EXPECT_THROW(v.setVoxelLayout({0, 1, 2}, {0, 4, 8}, {0, 12}), RuntimeException);
    // 0xfffffff0 + 0x20 wraps to 16 in 32 bits, which would look like a valid offset among 24
    // voxels. The sum has to be checked in a wider type.
    EXPECT_THROW(v.setVoxelLayout({0, 1, 2, 0xfffffff0u}, {0, 4, 8}, {0, 0x20u}), RuntimeException);
    EXPECT_TRUE(v.hasContiguousLayout());
    EXPECT_EQ(v.getVoxel(3, 2, 1), pattern(3, 2, 1));
}

TEST(Volume, OversizedDimensionsThrowAndKeepThePreviousState)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 5, 4, 3, pattern);
    const unsigned short* before = v.getContiguousData();
    try {
        v.setDimension(65536, 65536, 2); // 2^33 voxels: beyond 32-bit offsets
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find("65536 x 65536 x 2"), std::string::npos) << e.what();
        EXPECT_STREQ(e.getClassName(), "java/lang/IllegalArgumentException");
    }
    EXPECT_EQ(v.getDimensions(), GxVector3D<unsigned int>(5, 4, 3));
    // The same pointer as before shows that the size is refused before the old storage is given
    // up.
    EXPECT_EQ(v.getContiguousData(), before);
    EXPECT_EQ(v.getVoxel(4, 3, 2), pattern(4, 3, 2));
}

TEST(Volume, OversizedDimensionsAreCountedWithoutWrapping)
{
    // Each case pins the count given in the message. The last one is (2^32 - 1)^2, just below
    // 2^64, so it must still be printed exactly, while the middle one is past 64 bits and can only
    // be described as more than 2^64.
    const struct {
        unsigned int nx, ny, nz;
        const char* count;
    } cases[] = {{65536, 65536, 2, "hold 8589934592 voxels"},
                 // (2^31 - 1)^3 wraps to 4611686024869838847 in 64 bits.
                 {2147483647u, 2147483647u, 2147483647u, "hold more than 2^64 voxels"},
                 {4294967295u, 4294967295u, 1, "hold 18446744065119617025 voxels"}};
    for (const auto& c : cases) {
        MedicalVolume<unsigned short> v;
        try {
            v.setDimension(c.nx, c.ny, c.nz);
            ADD_FAILURE() << "no exception for " << c.count;
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.count), std::string::npos) << e.what();
        }
    }
}

TEST(Volume, ZeroDimensionsMakeAnEmptyVolumeThatCopiesCleanly)
{
    // One zero dimension is enough to make the volume empty, but the other dimensions must be
    // kept, also by copies.
    for (const GxVector3D<unsigned int>& d : {GxVector3D<unsigned int>(0, 0, 0), GxVector3D<unsigned int>(0, 10, 10),
                                              GxVector3D<unsigned int>(10, 10, 0)}) {
        MedicalVolume<unsigned short> v;
        v.setDimension(d.x(), d.y(), d.z());
        EXPECT_EQ(v.getNumberOfVoxels(), 0u);
        EXPECT_EQ(v.getContiguousData(), nullptr);
        EXPECT_EQ(v.getNumberOfBlocks(), 0u);
        MedicalVolume<unsigned short> copy(v);
        // Assigns one empty volume to another, so neither side has storage to copy or release.
        copy = v;
        EXPECT_EQ(copy.getDimensions(), d);
    }
    Volume<GxVector3D<float>> field;
    field.setDimension(2, 2, 2);
    EXPECT_EQ(field.getVoxel(1, 1, 1), GxVector3D<float>(0, 0, 0)) << "storage starts zero-filled";
}

// Storage comes zeroed from the system rather than from a pass of zeros: small volumes and large
// ones (mapped, beyond a few huge pages), made again over written storage, laid out anew and
// copied, are zero wherever nothing was written.
TEST(Volume, StorageIsZeroedAtEverySizeAndKeptByCopies)
{
    for (const unsigned int side : {3u, 700u, 1500u}) {
        Volume<unsigned short> v;
        v.setDimension(side, side, 3);
        v.setVoxel(side - 1, side - 1, 2, 7);
        // The same size again must still discard the 7 written to the last voxel: setting
        // dimensions starts from zeros even when nothing about the size changes.
        v.setDimension(side, side, 3);
        const unsigned short* data = v.getContiguousData();
        // Counting first gives one check per size instead of one for each of up to 6.75 million
        // voxels.
        std::uint64_t nonZero = 0;
        for (std::uint64_t i = 0; i < v.getNumberOfVoxels(); ++i) nonZero += data[i] != 0;
        EXPECT_EQ(nonZero, 0u) << side;
        v.setVoxel(1, 2, 1, 4242);
        const Volume<unsigned short> copy(v);
        EXPECT_EQ(copy.getVoxel(1, 2, 1), 4242) << side;
        EXPECT_EQ(copy.getVoxel(side - 1, side - 1, 2), 0) << side;
        std::vector<std::uint32_t> xs(side), ys(side), zs(3);
        for (unsigned int i = 0; i < side; ++i) xs[i] = i, ys[i] = i * side;
        // Slices 0 and 2 change places, but slice 1 keeps the offset side * side. Voxel (1, 2, 1)
        // therefore has the same offset in both layouts, and reading 0 there shows that the
        // storage was cleared, not just addressed differently.
        for (unsigned int k = 0; k < 3; ++k) zs[k] = (2 - k) * side * side; // slices reversed
        v.setVoxelLayout(xs, ys, zs);
        EXPECT_EQ(v.getVoxel(1, 2, 1), 0) << side << ": a new layout keeps no voxel";
    }
}

// Voxels in memory the volume does not own: read and written in place through every view,
// across block edges, the owner held exactly as long as the volume points into it.
TEST(Volume, ExternalVoxelsAreUsedInPlaceWhileTheirOwnerIsKeptAlive)
{
    const unsigned int nx = 200, ny = 100, nz = 3; // slices straddle blocks
    auto buffer = std::make_shared<std::vector<unsigned short>>(std::size_t(nx) * ny * nz);
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) (*buffer)[x + nx * (y + ny * z)] = pattern(x, y, z);
    // A weak pointer does not keep the buffer alive, so it expires as soon as the last shared
    // owner is gone.
    const std::weak_ptr<std::vector<unsigned short>> watch = buffer;
    // Taken before the buffer pointer is moved from. Calling buffer->data() among the arguments of
    // setExternalVoxels would depend on the order in which they are evaluated.
    unsigned short* start = buffer->data();

    MedicalVolume<unsigned short> v;
    v.setExternalVoxels(nx, ny, nz, start, std::move(buffer));
    EXPECT_FALSE(watch.expired()) << "the volume holds the owner";
    EXPECT_TRUE(v.hasExternalVoxels());
    EXPECT_TRUE(v.hasContiguousLayout());
    EXPECT_EQ(v.getContiguousData(), start);
    EXPECT_EQ(v.getNumberOfBlocks(), 2u);
    EXPECT_EQ(v.getBlocks()[1], start + 32768);
    EXPECT_EQ(v.getZOffsets()[2], 40000u);
    const FlatVoxels<const unsigned short> flat(v);
    const OffsetTableVoxels<const unsigned short> tables(v);
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; y += 9)
            for (unsigned int x = 0; x < nx; x += 7) {
                ASSERT_EQ(v.getVoxel(x, y, z), pattern(x, y, z));
                ASSERT_EQ(flat.at(x, y, z), pattern(x, y, z));
                ASSERT_EQ(tables.at(x, y, z), pattern(x, y, z));
            }
    v.setVoxel(199, 99, 2, 7);
    // Voxel (199, 99, 2) is offset 199 + 19800 + 40000 = 59999, the last element of the buffer.
    EXPECT_EQ(start[std::size_t(nx) * ny * nz - 1], 7) << "writes reach the caller's memory";

    MedicalVolume<unsigned short> copy(v);
    EXPECT_FALSE(copy.hasExternalVoxels()) << "a copy owns a copy of the voxels";
    EXPECT_NE(copy.getContiguousData(), start);
    EXPECT_EQ(copy.getVoxel(199, 99, 2), 7);
    // Pattern gives 0 at the first voxel, so a 1 showing up in v would mean that the copy still
    // shares the external memory.
    copy.setVoxel(0, 0, 0, 1);
    EXPECT_EQ(v.getVoxel(0, 0, 0), pattern(0, 0, 0));
    MedicalVolume<unsigned short> assigned;
    assigned = v;
    EXPECT_FALSE(assigned.hasExternalVoxels());
    EXPECT_EQ(assigned.getVoxel(199, 99, 2), 7);

    // Taking storage of its own must drop the external owner at once, while v itself lives on.
    v.setDimension(2, 2, 2);
    EXPECT_TRUE(watch.expired()) << "storage of its own releases the owner";
    EXPECT_FALSE(v.hasExternalVoxels());
    EXPECT_EQ(v.getVoxel(1, 1, 1), 0);
}

TEST(Volume, ReleasingExternalVoxelsLetsTheOwnerGo)
{
    // Hands the only shared pointer to a volume, applies release to it, and reports whether the
    // buffer is gone once the volume has been destroyed too. The 24 elements are the 4 x 3 x 2
    // voxels.
    const auto releasedBy = [](const std::function<void(MedicalVolume<unsigned short>&)>& release) {
        auto buffer = std::make_shared<std::vector<unsigned short>>(24, 5);
        const std::weak_ptr<std::vector<unsigned short>> watch = buffer;
        {
            MedicalVolume<unsigned short> v;
            unsigned short* start = buffer->data();
            v.setExternalVoxels(4, 3, 2, start, std::move(buffer));
            release(v);
        }
        return watch.expired();
    };
    EXPECT_TRUE(releasedBy([](MedicalVolume<unsigned short>&) {})) << "destruction";
    EXPECT_TRUE(releasedBy([](MedicalVolume<unsigned short>& v) {
        // A new layout needs storage owned by the volume, so it ends the use of external voxels.
        // The z offsets {12, 0} store the second slice first.
        v.setVoxelLayout({0, 1, 2, 3}, {0, 4, 8}, {12, 0});
        EXPECT_FALSE(v.hasExternalVoxels());
    }));
    EXPECT_TRUE(releasedBy([](MedicalVolume<unsigned short>& v) {
        MedicalVolume<unsigned short> own;
        testing_volumes::fill(own, 2, 2, 2, pattern);
        v = own;
        EXPECT_EQ(v.getVoxel(1, 1, 1), pattern(1, 1, 1));
    }));
    EXPECT_TRUE(releasedBy([](MedicalVolume<unsigned short>& v) {
        unsigned short other[8] = {};
        // With a null owner the volume only borrows the array, and the caller has to keep it alive
        // for as long as the volume points into it.
        v.setExternalVoxels(2, 2, 2, other, nullptr);
        EXPECT_EQ(v.getContiguousData(), other);
        v.setDimension(1, 1, 1); // before other goes out of scope
    })) << "another setExternalVoxels";
}

TEST(Volume, RefusedExternalVoxelsLeaveTheVolumeAlone)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 4, 3, 2, pattern);
    const unsigned short* before = v.getContiguousData();
    // A single voxel is enough to pass a pointer that is not null, so the second call below is
    // refused for its size alone.
    unsigned short one = 0;
    EXPECT_THROW(v.setExternalVoxels(4, 3, 2, nullptr, nullptr), RuntimeException);
    EXPECT_THROW(v.setExternalVoxels(65536, 65536, 2, &one, nullptr), RuntimeException);
    EXPECT_FALSE(v.hasExternalVoxels());
    EXPECT_EQ(v.getContiguousData(), before);
    EXPECT_EQ(v.getDimensions(), GxVector3D<unsigned int>(4, 3, 2));
    EXPECT_EQ(v.getVoxel(3, 2, 1), pattern(3, 2, 1));

    v.setExternalVoxels(0, 5, 5, nullptr, nullptr); // nothing to hold: no pointer needed
    EXPECT_EQ(v.getNumberOfVoxels(), 0u);
    EXPECT_EQ(v.getContiguousData(), nullptr);
    EXPECT_FALSE(v.hasExternalVoxels());
}

TEST(MedicalVolume, IndexToPatientFollowsSpacingAndOriginUntilSet)
{
    MedicalVolume<unsigned short> v;
    v.setDimension(10, 10, 10);
    // With these values index (2, 3, 4) lies at (0, 10, 6). The origin is subtracted, so -4 in y
    // moves the point by +4.
    v.setSpacing(0.5, 2.0, 3.0);
    v.setOrigin(1.0, -4.0, 6.0);
    // Position rule: index * spacing - origin.
    EXPECT_EQ(transformAsPoint(v.getIndexToPatientMatrix(), GxVector3D<double>(2, 3, 4)),
              GxVector3D<double>(2 * 0.5 - 1.0, 3 * 2.0 + 4.0, 4 * 3.0 - 6.0));

    GxMatrix<double> oblique = GxMatrix<double>::rotateZ(30);
    v.setIndexToPatientMatrix(oblique);
    // Changed after the explicit matrix is set, to show that the matrix wins from then on.
    v.setSpacing(1, 1, 1);
    EXPECT_TRUE(v.hasExplicitIndexToPatientMatrix());
    EXPECT_EQ(v.getIndexToPatientMatrix(), oblique) << "an explicit matrix no longer follows the spacing";
    EXPECT_THROW(v.setIndexToPatientMatrix(GxMatrix<double>(3, 3)), RuntimeException);
}

TEST(MedicalVolume, RescaleTableAndModalityAreKeptAsSet)
{
    MedicalVolume<unsigned short> v;
    v.setDimension(2, 2, 3);
    EXPECT_TRUE(v.getRescaleSlopeAndIntercept().empty());
    // Fills in one pair per slice, so the dimensions have to be set first; here that makes 3
    // pairs.
    v.setUniformRescale(1.0, -1024.0);
    ASSERT_EQ(v.getRescaleSlopeAndIntercept().size(), 3u);
    EXPECT_EQ(v.getRescaleSlopeAndIntercept()[2], std::make_pair(1.0, -1024.0));
    // A table given directly is kept at its own length: one pair, although the volume has three
    // slices.
    v.setRescaleSlopeAndIntercept({{2.0, 0.0}});
    EXPECT_EQ(v.getRescaleSlopeAndIntercept().size(), 1u);
    EXPECT_EQ(v.getModality().getCode(), "OT");
    v.setModality(Modality("CT"));
    EXPECT_EQ(MedicalVolume<unsigned short>(v).getModality(), Modality("CT"));
}

TEST(GxMedicalVolumeEx, PatientSpaceTransformMatchesItsOwnBox)
{
    GxMedicalVolumeEx<unsigned short> v;
    v.setDimension(4, 6, 8);
    v.setRescaleDefaults();
    EXPECT_EQ(v.getRescaleSlopeAndIntercept(), MedicalVolume<unsigned short>::RescaleTable(8, {1.0, 0.0}));

    const GxVector3D<double> x(0, 2, 0), y(-1, 0, 0), z(0, 0, 1); // x axis given unnormalised
    v.InitializePatientSpaceTransform(x, y, z, GxVector3D<double>(0, 0, 0), GxVector3D<double>(10, 20, 30),
                                      GxVector3D<double>(0.5, 1.0, 2.0));
    // Index (2, 1, 1) moves 2 * 0.5 = 1 along +y, 1 * 1 along -x and 1 * 2 along +z from (10, 20,
    // 30), giving (9, 21, 32). The x axis of length 2 must be normalised first, or the step in y
    // would be 2.
    const GxMatrix<double>& m = v.getIndexToPatientMatrix();
    EXPECT_EQ(transformAsPoint(m, GxVector3D<double>(0, 0, 0)), GxVector3D<double>(10, 20, 30));
    EXPECT_EQ(transformAsPoint(m, GxVector3D<double>(2, 1, 1)), GxVector3D<double>(10 - 1, 20 + 1, 32));
    EXPECT_EQ(v.getSpacing(), GxVector3D<double>(0.5, 1.0, 2.0));

    const GxBoundingBox& box = v.getBoundingBox();
    EXPECT_EQ(box.origin, GxVector3D<double>(10, 20, 30));
    // Extents count whole voxels, dimension times spacing: 4 * 0.5, 6 * 1 and 8 * 2. The centre
    // below is the middle of the voxel centres, index (n - 1) / 2.
    EXPECT_EQ(box.extents, GxVector3D<double>(2, 6, 16));
    EXPECT_EQ(box.centre, transformAsPoint(m, GxVector3D<double>(1.5, 2.5, 3.5)));
    // index * spacing - origin is the coordinate along each axis: voxel 0 lies at (20, -10, 30).
    EXPECT_EQ(v.getOrigin(), GxVector3D<double>(-20, 10, -30));
}

TEST(Slice, StoresRowsAndCopiesDeeply)
{
    Slice s(3, 2, 0.5, -1.0, GxVector3D<double>(1, 2, 0), 0.0f, GxVector3D<double>(0, 0, 1),
            GxVector3D<double>(1, 0, 0));
    EXPECT_EQ(s.getData()[5], 0.0f);
    s.pixel(2, 1) = 4.0f;
    // Pixels are stored row by row, so (2, 1) in a slice 3 wide is element 5, the last of the six.
    EXPECT_EQ(s.getData()[1 * 3 + 2], 4.0f);
    Slice copy(s);
    s.pixel(2, 1) = 1.0f;
    EXPECT_EQ(copy.pixel(2, 1), 4.0f);
    EXPECT_EQ(copy.getSpacingY(), -1.0);

    Slice empty(0, 0, 1, 1, GxVector3D<double>(), 0.0f, GxVector3D<double>(), GxVector3D<double>());
    EXPECT_EQ(empty.getData(), nullptr);
    // Assigning an empty slice over one with pixels must leave a null data pointer, not the old
    // pixels.
    copy = empty;
    EXPECT_EQ(copy.getWidth(), 0u);
    EXPECT_EQ(copy.getData(), nullptr);
}

} // namespace
