package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Both forms of resampling through the binding, checked on a linear ramp, which trilinear
 * sampling reproduces exactly: what remains is each slice's 16-bit quantisation, half a step of
 * its range.
 */
class ResamplerTest {
    private static final int NX = 12, NY = 10, NZ = 8;
    private static final double[] SPACING = {0.8, 1.2, 2.0};
    private static final double[] ORIGIN = {1.0, -2.0, 3.0};

    /** 12 x 10 x 8 voxels: stored 20x + 40y + 60z, rescaled by (0.5, 100): 10x + 20y + 30z + 100. */
    private static MedicalVolume ramp() {
        final short[] voxels = new short[NX * NY * NZ];
        for (int z = 0; z < NZ; ++z)
            for (int y = 0; y < NY; ++y)
                for (int x = 0; x < NX; ++x) voxels[x + NX * (y + NY * z)] = (short) (20 * x + 40 * y + 60 * z);
        return MedicalVolume.builder(NX, NY, NZ)
            .spacing(SPACING[0], SPACING[1], SPACING[2])
            .origin(ORIGIN[0], ORIGIN[1], ORIGIN[2])
            .voxels(voxels)
            .rescale(0.5, 100.0)
            .modality("MR")
            .build();
    }

    /** The ramp's value at fractional index (i, j, k). */
    private static double rampAt(double i, double j, double k) {
        return 10 * i + 20 * j + 30 * k + 100;
    }

    /** Half a 16-bit step of slice z of v, with a little room for the float samples. */
    private static double halfStep(MedicalVolume v, int z) {
        return 0.5 * v.getRescaleSlope(z) * 1.001 + 1e-4;
    }

    @Test
    void ontoItsOwnBoxUnmovedAVolumeKeepsItsGridAndValues() {
        try (MedicalVolume source = ramp();
             MedicalVolume copy = Resampler.resample(source, source.getBoundingBox(), NX, NY, NZ,
                                                     Transformation.identity())) {
            assertEquals(NX, copy.getDimensionX());
            assertEquals(NZ, copy.getDimensionZ());
            assertArrayEquals(SPACING, copy.getSpacing(), 1e-12);
            assertArrayEquals(ORIGIN, copy.getOrigin(), 1e-12);
            assertEquals("MR", copy.getModality(), "the source's modality");
            for (int z = 0; z < NZ; ++z)
                for (int y = 0; y < NY; ++y)
                    for (int x = 0; x < NX; ++x)
                        assertEquals(source.getValue(x, y, z), copy.getValue(x, y, z), halfStep(copy, z));
        }
    }

    @Test
    void ontoAFinerGridInsideTheSourceTheRampComesOutExactly() {
        // A box along the patient axes from source index (2.5, 3.25, 1.5), a third of a voxel apart.
        final double[] first = new double[3];
        final double[] extents = new double[3];
        final double[] start = {2.5, 3.25, 1.5};
        final int n = 9;
        for (int k = 0; k < 3; ++k) {
            first[k] = start[k] * SPACING[k] - ORIGIN[k];
            extents[k] = n * SPACING[k] / 3.0;
        }
        try (MedicalVolume source = ramp();
             MedicalVolume fine = Resampler.resample(source, BoundingBox.axisAligned(first, extents), n, n, n,
                                                     Transformation.identity())) {
            assertArrayEquals(new double[] {SPACING[0] / 3, SPACING[1] / 3, SPACING[2] / 3}, fine.getSpacing(), 1e-12);
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        final double expected = rampAt(start[0] + x / 3.0, start[1] + y / 3.0, start[2] + z / 3.0);
                        assertEquals(expected, fine.getValue(x, y, z), halfStep(fine, z), x + ", " + y + ", " + z);
                    }
        }
    }

    @Test
    void ontoAGridTheValuesComeThroughTheTransformationAndOutsideIsZero() {
        // Each voxel takes the value two voxels further along x; the last two find nothing there.
        final Transformation twoVoxelsOn = Transformation.translation(2 * SPACING[0], 0, 0);
        try (MedicalVolume source = ramp(); MedicalVolume shifted = Resampler.resample(source, source, twoVoxelsOn)) {
            assertArrayEquals(source.getSpacing(), shifted.getSpacing());
            assertArrayEquals(source.getOrigin(), shifted.getOrigin());
            assertArrayEquals(source.getIndexToPatientMatrix(), shifted.getIndexToPatientMatrix());
            for (int z = 0; z < NZ; ++z)
                for (int y = 0; y < NY; ++y)
                    for (int x = 0; x < NX; ++x) {
                        final double expected = x + 2 < NX ? rampAt(x + 2, y, z) : 0.0;
                        assertEquals(expected, shifted.getValue(x, y, z), halfStep(shifted, z), x + ", " + y + ", " + z);
                    }
            assertEquals(rampAt(0, 0, 0), source.getValue(0, 0, 0), "the source is untouched");
        }
    }

    @Test
    void theGridKeepsItsOwnGeometryModalityAndMatrix() {
        final double[] oblique = {0, 0.5, 0, 1, 0.7, 0, 0, 2, 0, 0, 3, -4, 0, 0, 0, 1};
        try (MedicalVolume source = ramp();
             MedicalVolume grid = MedicalVolume.builder(4, 3, 2).spacing(0.7, 0.5, 3).origin(-1, -3, -1)
                                      .voxels(new short[24]).indexToPatient(oblique).modality("CT").build();
             MedicalVolume filled = Resampler.resample(source, grid, Transformation.identity())) {
            assertEquals(4, filled.getDimensionX());
            assertEquals(2, filled.getDimensionZ());
            assertArrayEquals(new double[] {0.7, 0.5, 3}, filled.getSpacing());
            assertArrayEquals(new double[] {-1, -3, -1}, filled.getOrigin());
            assertArrayEquals(oblique, filled.getIndexToPatientMatrix());
            assertEquals("CT", filled.getModality());
            // Grid voxel (i, j, k) sits at (0.7 i + 1, 0.5 j + 3, 3 k + 1): index * spacing - origin,
            // whatever its index-to-patient matrix says.
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 4; ++i) {
                        final double expected = rampAt((0.7 * i + 1 + ORIGIN[0]) / SPACING[0],
                                                       (0.5 * j + 3 + ORIGIN[1]) / SPACING[1],
                                                       (3 * k + 1 + ORIGIN[2]) / SPACING[2]);
                        assertEquals(expected, filled.getValue(i, j, k), halfStep(filled, k));
                    }
        }
    }

    @Test
    void closingTheSourceLeavesTheResultWhole() {
        final MedicalVolume source = ramp();
        try (MedicalVolume copy = Resampler.resample(source, source, Transformation.identity())) {
            source.close();
            assertEquals(rampAt(3, 4, 5), copy.getValue(3, 4, 5), halfStep(copy, 5));
            try (MipRenderer renderer = TestVolumes.rendererFor(copy)) {
                assertTrue(renderer.render() != null);
            }
            assertThrows(IllegalStateException.class, () -> Resampler.resample(source, copy, Transformation.identity()));
            assertThrows(IllegalStateException.class, () -> Resampler.resample(copy, source, Transformation.identity()));
        }
    }

    private static MedicalVolume shared;

    @AfterAll
    static void closeShared() {
        if (shared != null) shared.close();
    }

    static Stream<Arguments> refused() {
        if (shared == null) shared = ramp();
        final MedicalVolume source = shared;
        final BoundingBox box = source.getBoundingBox();
        final Transformation flat = Transformation.ofMatrix(new double[] {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        final double[] o = box.getOrigin();
        return Stream.of(
            Arguments.of("no voxels across", (Executable) () -> Resampler.resample(source, box, 0, 4, 4,
                                                                                    Transformation.identity())),
            Arguments.of("a singular transformation", (Executable) () -> Resampler.resample(source, box, 4, 4, 4, flat)),
            Arguments.of("a singular transformation onto a grid",
                         (Executable) () -> Resampler.resample(source, source, flat)),
            Arguments.of("an edge of length 0",
                         (Executable) () -> Resampler.resample(source, BoundingBox.axisAligned(o, new double[] {1, 0, 1}),
                                                               4, 4, 4, Transformation.identity())),
            Arguments.of("parallel axes",
                         (Executable) () -> Resampler.resample(source, BoundingBox.of(o, new double[] {1, 0, 0},
                                                                                      new double[] {2, 0, 0},
                                                                                      new double[] {0, 0, 1},
                                                                                      new double[] {5, 5, 5}),
                                                               4, 4, 4, Transformation.identity())),
            Arguments.of("more voxels than a volume holds",
                         (Executable) () -> Resampler.resample(source, box, 65536, 65536, 2, Transformation.identity())),
            Arguments.of("2^32 voxels", (Executable) () -> Resampler.resample(source, box, 65536, 65536, 1,
                                                                               Transformation.identity())),
            Arguments.of("a box with a NaN", (Executable) () -> BoundingBox.axisAligned(o, new double[] {1, Double.NaN, 1})));
    }

    @Test
    void aVolumeBeyondWhatOffsetsAddressIsRefusedWithItsTrueSize() {
        if (shared == null) shared = ramp();
        final BoundingBox box = shared.getBoundingBox();
        final IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
            () -> Resampler.resample(shared, box, Integer.MAX_VALUE, Integer.MAX_VALUE, Integer.MAX_VALUE,
                                     Transformation.identity()));
        assertTrue(e.getMessage().contains("2147483647 x 2147483647 x 2147483647 hold about 9.90352e+27 voxels"),
                   e.getMessage());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void badInputIsIllegalArgumentAndMakesNothing(String what, Executable call) {
        final long before = NativeLibrary.liveObjectCount();
        final IllegalArgumentException e = assertThrows(IllegalArgumentException.class, call, what);
        assertTrue(e.getMessage() != null && !e.getMessage().isEmpty(), what);
        assertEquals(before, NativeLibrary.liveObjectCount(), "no volume is left behind: " + what);
    }
}
