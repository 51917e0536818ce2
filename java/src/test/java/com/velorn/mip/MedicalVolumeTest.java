package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ShortBuffer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.api.function.Executable;

/** Building volumes: what is kept, what is refused, and how the voxels are read. */
class MedicalVolumeTest {
    @Test
    void keepsItsVoxelsSpacingRescaleTableAndMatrix() {
        final short[] voxels = new short[3 * 2 * 2];
        for (int i = 0; i < voxels.length; ++i) voxels[i] = (short) (i * 1000);
        voxels[11] = (short) 65535;
        final double[] matrix = {0, 0.5, 0, 1, 0.7, 0, 0, 2, 0, 0, 3, -4, 0, 0, 0, 1};
        try (MedicalVolume v = MedicalVolume.builder(3, 2, 2)
                 .spacing(0.7, 0.5, 3)
                 .origin(1, 2, 3)
                 .voxels(voxels)
                 .rescale(new double[] {1, 2}, new double[] {-1024, 5})
                 .indexToPatient(matrix)
                 .modality("MR")
                 .build()) {
            voxels[0] = 99; // the volume holds its own copy
            assertEquals(0, v.getVoxel(0, 0, 0));
            assertEquals(1000 * (1 + 3 * 1 + 6 * 1), v.getVoxel(1, 1, 1), "x fastest, then y, then z");
            assertEquals(65535, v.getVoxel(2, 1, 1), "16 bits read as unsigned");
            assertEquals(65535 * 2.0 + 5, v.getValue(2, 1, 1));
            assertArrayEquals(new double[] {0.7, 0.5, 3}, v.getSpacing());
            assertArrayEquals(new double[] {1, 2, 3}, v.getOrigin());
            assertArrayEquals(matrix, v.getIndexToPatientMatrix());
            assertEquals("MR", v.getModality());
            assertEquals(-1024, v.getRescaleIntercept(0));
            assertThrows(IndexOutOfBoundsException.class, () -> v.getVoxel(3, 0, 0));
            assertThrows(IndexOutOfBoundsException.class, () -> v.getRescaleSlope(2));
        }
    }

    @Test
    void withoutAMatrixItFollowsTheSpacingAndOrigin() {
        try (MedicalVolume v =
                 MedicalVolume.builder(2, 2, 2).spacing(2, 3, 4).origin(1, 1, 1).voxels(new short[8]).build()) {
            assertArrayEquals(new double[] {2, 0, 0, -1, 0, 3, 0, -1, 0, 0, 4, -1, 0, 0, 0, 1}, v.getIndexToPatientMatrix());
        }
    }

    @Test
    void readsHeapAndReadOnlyBuffersFromTheirPosition() {
        final short[] backing = {7, 7, 1, 2, 3, 4, 5, 6, 7, 8};
        final ShortBuffer heap = ShortBuffer.wrap(backing);
        heap.position(2);
        try (MedicalVolume a = MedicalVolume.builder(2, 2, 2).voxels(heap).build();
             MedicalVolume b = MedicalVolume.builder(2, 2, 2).voxels(heap.asReadOnlyBuffer()).build();
             MedicalVolume c = MedicalVolume.builder(2, 2, 2).voxels(backing, 2).build()) {
            for (MedicalVolume v : new MedicalVolume[] {a, b, c}) {
                assertEquals(1, v.getVoxel(0, 0, 0));
                assertEquals(8, v.getVoxel(1, 1, 1));
            }
        }
    }

    static Stream<Arguments> refusedVolumes() {
        return Stream.of(
            Arguments.of("zero dimension", (Executable) () -> MedicalVolume.builder(0, 4, 4)),
            Arguments.of("negative dimension", (Executable) () -> MedicalVolume.builder(4, -1, 4)),
            Arguments.of("too many voxels", (Executable) () -> MedicalVolume.builder(65536, 65536, 2)),
            Arguments.of("zero spacing", (Executable) () -> MedicalVolume.builder(2, 2, 2).spacing(0, 1, 1)),
            Arguments.of("NaN spacing", (Executable) () -> MedicalVolume.builder(2, 2, 2).spacing(1, Double.NaN, 1)),
            Arguments.of("infinite origin",
                         (Executable) () -> MedicalVolume.builder(2, 2, 2).origin(0, 0, Double.NEGATIVE_INFINITY)),
            Arguments.of("short voxel array", (Executable) () -> MedicalVolume.builder(2, 2, 2).voxels(new short[7])),
            Arguments.of("offset past the voxels",
                         (Executable) () -> MedicalVolume.builder(2, 2, 2).voxels(new short[8], 1)),
            Arguments.of("short buffer",
                         (Executable) () -> MedicalVolume.builder(2, 2, 2).voxels(ShortBuffer.allocate(7))),
            Arguments.of("short rescale table",
                         (Executable) () -> MedicalVolume.builder(2, 2, 3).rescale(new double[2], new double[2])),
            Arguments.of("NaN slope", (Executable) () -> MedicalVolume.builder(2, 2, 2).rescale(Double.NaN, 0)),
            Arguments.of("infinite intercept of a slice",
                         (Executable) () -> MedicalVolume.builder(2, 2, 2)
                             .rescale(new double[] {1, 1}, new double[] {0, Double.POSITIVE_INFINITY})),
            Arguments.of("matrix of 9", (Executable) () -> MedicalVolume.builder(2, 2, 2).indexToPatient(new double[9])),
            Arguments.of("projective matrix",
                         (Executable) () -> MedicalVolume.builder(2, 2, 2)
                             .indexToPatient(new double[] {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1})),
            Arguments.of("singular matrix",
                         (Executable) () -> MedicalVolume.builder(2, 2, 2)
                             .voxels(new short[8])
                             .indexToPatient(new double[] {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})
                             .build()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedVolumes")
    void badInputIsRefusedWithIllegalArgumentException(String what, Executable build) {
        final IllegalArgumentException e = assertThrows(IllegalArgumentException.class, build, what);
        assertTrue(e.getMessage() != null && !e.getMessage().isEmpty(), what);
    }

    @Test
    void aVolumeWithoutVoxelsCannotBeBuilt() {
        final IllegalStateException e =
            assertThrows(IllegalStateException.class, () -> MedicalVolume.builder(2, 2, 2).build());
        assertTrue(e.getMessage().contains("voxels"), e.getMessage());
    }
}
