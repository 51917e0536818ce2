package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * User transformations that rotate: the renderer draws the volume turned about its centre (by
 * resampling it) and moved by the translation, and picks and screen points stay in the caller's
 * voxel indices.
 */
class RotatedTransformationTest {
    /** The viewer settings each comparison is made under. */
    private record View(double angle, double zoom, int panX, int panY, boolean flipped) {}

    private static final View[] VIEWS = {
        new View(0, 1.0, 0, 0, false), new View(35, 0.8, 6, -4, true), new View(200, 1.3, 0, 0, false),
        new View(90, 1.0, -3, 2, false)};

    /**
     * 26 x 22 x 10 voxels of 0.9 x 1.1 x 2 mm: a ramp (x + 2y + 3z) % 200 from 0, with a bright
     * 5 x 5 x 5 block of 3000 around (17, 11, 5). Its lowest value is 0, where resampling reads
     * outside the volume. The block is wide enough for picks: the projection may show a voxel
     * up to a voxel off where the pick ray finds it.
     */
    private static MedicalVolume rampWithBlock() {
        final int nx = 26, ny = 22, nz = 10;
        final short[] voxels = new short[nx * ny * nz];
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    final boolean block = Math.abs(x - 17) <= 2 && Math.abs(y - 11) <= 2 && Math.abs(z - 5) <= 2;
                    voxels[x + nx * (y + ny * z)] = (short) (block ? 3000 : (x + 2 * y + 3 * z) % 200);
                }
        return MedicalVolume.builder(nx, ny, nz).spacing(0.9, 1.1, 2.0).voxels(voxels).build();
    }

    /**
     * The volume turned by r about its centre, resampled by hand as the renderer is documented to
     * do it: an axis-aligned grid holding the turned box, centred where the volume is, at steps of
     * one source voxel along each axis, filled through the inverse turn; a slice of one value
     * gets slope 0. For a volume without an index-to-patient matrix whose lowest value is 0.
     */
    private static MedicalVolume turnByHand(MedicalVolume v, Transformation r) {
        final double[] s = v.getSpacing();
        final double[] o = v.getOrigin();
        final int[] n = {v.getDimensionX(), v.getDimensionY(), v.getDimensionZ()};
        final double[] m = r.getMatrix();
        final double[] centre = new double[3];
        for (int k = 0; k < 3; ++k) centre[k] = (n[k] - 1) / 2.0 * s[k] - o[k];
        final double[] extents = new double[3];
        final double[] first = new double[3];
        final int[] count = new int[3];
        for (int k = 0; k < 3; ++k) {
            double half = 0.0;
            double voxelsPerMillimetre = 0.0;
            for (int j = 0; j < 3; ++j) {
                half += Math.abs(m[4 * k + j]) * n[j] * s[j] / 2.0;
                voxelsPerMillimetre += (m[4 * k + j] / s[j]) * (m[4 * k + j] / s[j]);
            }
            extents[k] = 2.0 * half;
            count[k] = (int) Math.max(1.0, Math.ceil(extents[k] * Math.sqrt(voxelsPerMillimetre) - 1e-6));
            first[k] = centre[k] - 0.5 * (count[k] - 1) * (extents[k] / count[k]);
        }
        final Transformation pull = Transformation.translation(-centre[0], -centre[1], -centre[2])
                                        .followedBy(r.inverse())
                                        .followedBy(Transformation.translation(centre[0], centre[1], centre[2]));
        try (MedicalVolume resampled = Resampler.resample(v, BoundingBox.axisAligned(first, extents), count[0],
                                                          count[1], count[2], pull)) {
            final short[] voxels = resampled.getVoxels();
            final double[] slopes = new double[count[2]];
            final double[] intercepts = new double[count[2]];
            final int sliceSize = count[0] * count[1];
            for (int z = 0; z < count[2]; ++z) {
                boolean uniform = true;
                for (int i = z * sliceSize; i < (z + 1) * sliceSize && uniform; ++i) uniform = voxels[i] == 0;
                slopes[z] = uniform ? 0.0 : resampled.getRescaleSlope(z);
                intercepts[z] = resampled.getRescaleIntercept(z);
            }
            final double[] spacing = resampled.getSpacing();
            final double[] origin = resampled.getOrigin();
            return MedicalVolume.builder(count[0], count[1], count[2])
                .spacing(spacing[0], spacing[1], spacing[2])
                .origin(origin[0], origin[1], origin[2])
                .voxels(voxels)
                .rescale(slopes, intercepts)
                .build();
        }
    }

    private static MipRenderer rendererWith(MedicalVolume volume, Transformation user, View view) {
        final MipRenderer renderer = new MipRenderer();
        renderer.setViewport(0, 0, 240, 200);
        renderer.setVolume(volume);
        renderer.setUserTransformation(user);
        renderer.setAngularPosition(view.angle());
        renderer.setZoom(view.zoom());
        renderer.pan(view.panX(), view.panY());
        renderer.setVerticalFlipping(view.flipped());
        return renderer;
    }

    /** Same size and place, pixels within tolerance. */
    private static void assertSameImage(RenderedImage expected, RenderedImage actual, double tolerance, String where) {
        assertNotNull(actual, where);
        assertEquals(expected.getWidth(), actual.getWidth(), "width " + where);
        assertEquals(expected.getHeight(), actual.getHeight(), "height " + where);
        assertEquals(expected.getScreenX(), actual.getScreenX(), "screen x " + where);
        assertEquals(expected.getScreenY(), actual.getScreenY(), "screen y " + where);
        final float[] e = expected.getPixels();
        final float[] a = actual.getPixels();
        for (int i = 0; i < e.length; ++i) {
            if (!(Math.abs(e[i] - a[i]) <= tolerance)) {
                throw new AssertionError("pixel (" + i % expected.getWidth() + ", " + i / expected.getWidth() + ") is "
                                         + a[i] + ", not " + e[i] + " within " + tolerance + ": " + where);
            }
        }
    }

    private static VoxelPick pickAtBrightest(MipRenderer renderer, RenderedImage image) {
        final int brightest = TestVolumes.middleOfBrightest(image);
        return renderer.pick(image.getScreenX() + brightest % image.getWidth(),
                             image.getScreenY() + brightest / image.getWidth());
    }

    /** Within one voxel of the block of 2 half + 1 voxels around (bx, by, bz). */
    private static boolean nearBlock(VoxelPick pick, int half, int bx, int by, int bz) {
        return pick != null && Math.abs(pick.x() - bx) <= half + 1 && Math.abs(pick.y() - by) <= half + 1
            && Math.abs(pick.z() - bz) <= half + 1;
    }

    static Stream<Arguments> turns() {
        return Stream.of(Arguments.of(0.0, 0.0, 30.0, 0.0, 0.0, 0.0), Arguments.of(25.0, 0.0, 0.0, 4.0, -2.0, 3.0),
                         Arguments.of(0.0, -40.0, 0.0, 0.0, 0.0, 0.0), Arguments.of(20.0, -35.0, 50.0, -6.0, 1.5, 0.0),
                         Arguments.of(0.0, 0.0, 90.0, 0.0, 5.0, -1.0));
    }

    @ParameterizedTest(name = "turned ({0}, {1}, {2}) degrees, moved ({3}, {4}, {5}) mm")
    @MethodSource("turns")
    void theMipEqualsTheVolumeResampledByHandAndMovedByTheTranslation(double rx, double ry, double rz, double tx,
                                                                      double ty, double tz) {
        final Transformation turn = Transformation.rotation(rx, ry, rz);
        final Transformation user = turn.followedBy(Transformation.translation(tx, ty, tz));
        try (MedicalVolume volume = rampWithBlock(); MedicalVolume byHand = turnByHand(volume, turn)) {
            // The renderer's rotation is read back off the matrix, so its resampling can differ
            // from this one in the last bits of the sample positions: a voxel may land one
            // 16-bit step of its slice away. The widest slice range is the volume's, 3000.
            final double tolerance = 2.0 * 3000.0 / 65535.0;
            for (View view : VIEWS) {
                final String where = view + " " + user;
                try (MipRenderer turned = rendererWith(volume, user, view);
                     MipRenderer expected = rendererWith(byHand, Transformation.translation(tx, ty, tz), view)) {
                    final RenderedImage image = turned.render();
                    assertSameImage(expected.render(), image, tolerance, where);
                    assertEquals(user, turned.getUserTransformation());
                    assertEquals(volume, turned.getVolume(), "the renderer reports the caller's volume");

                    // The brightest pixel shows the block, and picking it reports the caller's voxel.
                    final VoxelPick pick = pickAtBrightest(turned, image);
                    assertTrue(nearBlock(pick, 2, 17, 11, 5), "pick at the brightest pixel: " + pick + " " + where);
                    assertEquals(volume.getVoxel(pick.x(), pick.y(), pick.z()), pick.storedValue(), where);
                    assertEquals(volume.getValue(pick.x(), pick.y(), pick.z()), pick.value(), where);
                    final ScreenPoint point = turned.screenPoint(17, 11, 5);
                    assertTrue(nearBlock(turned.pick(point.x(), point.y()), 2, 17, 11, 5),
                               "pick back at " + point + " " + where);
                }
            }
        }
    }

    static Stream<Arguments> quarterTurns() {
        return Stream.of(Arguments.of(90.0, 0.0, 0.0), Arguments.of(0.0, 90.0, 0.0), Arguments.of(0.0, 0.0, 90.0),
                         Arguments.of(0.0, 0.0, -90.0), Arguments.of(180.0, 0.0, 0.0), Arguments.of(90.0, 0.0, 90.0));
    }

    /**
     * A quarter turn of a cube maps its grid onto itself, so the turned volume must be the cube
     * built with its bright block where the turn takes it: the same picture at every angle,
     * which tells the direction and the centre of the turn apart from their mistakes. That cube
     * is resampled onto itself unmoved to give it the same 16-bit coding as a resampled volume
     * (columns of the projection that no voxel reaches show stored value 10, whose meaning
     * depends on the coding).
     */
    @ParameterizedTest(name = "turned ({0}, {1}, {2}) degrees")
    @MethodSource("quarterTurns")
    void aQuarterTurnOfACubeShowsItsBlockWhereTheTurnTakesIt(double rx, double ry, double rz) {
        final int n = 21, c = 10;
        final int[] block = {14, 6, 15};
        final Transformation turn = Transformation.rotation(rx, ry, rz);
        final double[] m = turn.getMatrix();
        final int[] turnedBlock = new int[3];
        for (int k = 0; k < 3; ++k) {
            double offset = 0.0;
            for (int j = 0; j < 3; ++j) offset += m[4 * k + j] * (block[j] - c);
            turnedBlock[k] = c + (int) Math.round(offset);
        }
        try (MedicalVolume cube = TestVolumes.cubeWithBrightBlock(n, 2, block[0], block[1], block[2]);
             MedicalVolume built = TestVolumes.cubeWithBrightBlock(n, 2, turnedBlock[0], turnedBlock[1], turnedBlock[2]);
             MedicalVolume expectedCube = Resampler.resample(built, built, Transformation.identity())) {
            for (View view : VIEWS) {
                final String where = view + " block to " + java.util.Arrays.toString(turnedBlock);
                try (MipRenderer turned = rendererWith(cube, turn, view);
                     MipRenderer expected = rendererWith(expectedCube, Transformation.identity(), view)) {
                    final RenderedImage image = turned.render();
                    // Both sampled at voxel centres, up to the last bits of the turned positions: a
                    // voxel may round to the next 16-bit step of its slice (range at most 3000).
                    assertSameImage(expected.render(), image, 3000.0 / 65535.0, where);
                    assertTrue(nearBlock(pickAtBrightest(turned, image), 2, block[0], block[1], block[2]),
                               "the pick reports the block where the caller put it: " + where);
                }
            }
        }
    }

    @Test
    void aVolumePlacedByItsOwnMatrixTurnsAsTheSameVolumePlacedByItsOrigin() {
        // The renderer places a volume by its index-to-patient matrix, resampling by its spacing
        // and origin; for a volume with a matrix of its own the two differ, and the turn must
        // follow the matrix.
        final Transformation user = Transformation.rotation(10, -25, 40).followedBy(Transformation.translation(1, 0, 2));
        try (MedicalVolume byOrigin = rampWithBlock()) {
            final double[] matrix = byOrigin.getIndexToPatientMatrix();
            final double[] s = byOrigin.getSpacing();
            try (MedicalVolume byMatrix = MedicalVolume.builder(26, 22, 10)
                     .spacing(s[0], s[1], s[2])
                     .origin(40, -7, 12) // no bearing on where the volume is drawn
                     .voxels(byOrigin.getVoxels())
                     .indexToPatient(matrix)
                     .build()) {
                for (View view : VIEWS) {
                    try (MipRenderer a = rendererWith(byOrigin, user, view);
                         MipRenderer b = rendererWith(byMatrix, user, view)) {
                        assertSameImage(a.render(), b.render(), 2.0 * 3000.0 / 65535.0, view.toString());
                    }
                }
            }
        }
    }

    @Test
    void spaceOutsideTheTurnedVolumeReadsAsItsLowestValue() {
        // CT air (-1000 HU) with a bright block: tilted about x, the grid's top and bottom slices
        // lie outside the volume. Resampling alone would read 0 HU there, a grey frame.
        final int nx = 30, ny = 30, nz = 16;
        final short[] voxels = new short[nx * ny * nz];
        java.util.Arrays.fill(voxels, (short) 24);
        for (int z = 7; z <= 9; ++z)
            for (int y = 14; y <= 16; ++y)
                for (int x = 9; x <= 11; ++x) voxels[x + nx * (y + ny * z)] = (short) (3000 + 1024);
        try (MedicalVolume air = MedicalVolume.builder(nx, ny, nz).voxels(voxels).rescale(1.0, -1024.0).modality("CT")
                                     .build();
             MipRenderer renderer = rendererWith(air, Transformation.rotation(30, 0, 0), VIEWS[0])) {
            final RenderedImage image = renderer.render();
            final int w = image.getWidth();
            float lowest = Float.MAX_VALUE, highest = -Float.MAX_VALUE;
            for (float p : image.getPixels()) {
                lowest = Math.min(lowest, p);
                highest = Math.max(highest, p);
            }
            assertEquals(-1000.0, lowest, 1e-3);
            assertTrue(highest > 2900, "the block shows: " + highest);
            for (int x = 0; x < w; ++x) {
                assertEquals(-1000.0, image.getPixel(x, 0), 1e-3, "top row, column " + x);
                assertEquals(-1000.0, image.getPixel(x, image.getHeight() - 1), 1e-3, "bottom row, column " + x);
            }
        }
    }

    @Test
    void aNewTranslationOfTheSameTurnKeepsTheViewAndMovesTheImage() {
        final Transformation turn = Transformation.rotation(15, 0, 25);
        try (MedicalVolume volume = rampWithBlock();
             MipRenderer renderer = rendererWith(volume, turn.followedBy(Transformation.translation(3, 0, 2)), VIEWS[1])) {
            renderer.render();
            assertEquals(1, renderer.getCachedProjectionCount());
            final Transformation moved = turn.followedBy(Transformation.translation(-4, 1, -3));
            renderer.setUserTransformation(moved);
            assertEquals(1, renderer.getCachedProjectionCount(), "the turned volume and its projection are kept");
            try (MipRenderer fresh = rendererWith(volume, moved, VIEWS[1])) {
                assertSameImage(fresh.render(), renderer.render(), 0.0, "moved");
            }
        }
    }

    @Test
    void leavingTheTurnShowsTheVolumeItselfAgain() {
        try (MedicalVolume volume = rampWithBlock();
             MipRenderer renderer = rendererWith(volume, Transformation.rotation(0, 30, 0), VIEWS[2])) {
            renderer.render();
            renderer.setUserTransformation(Transformation.translation(2, 0, -1));
            assertEquals(0, renderer.getCachedProjectionCount(), "a fresh view of the volume itself");
            try (MipRenderer plain = rendererWith(volume, Transformation.translation(2, 0, -1), VIEWS[2])) {
                final RenderedImage expected = plain.render();
                final RenderedImage image = renderer.render();
                assertSameImage(expected, image, 0.0, "after the turn");
                final VoxelPick pick = pickAtBrightest(renderer, image);
                assertEquals(pickAtBrightest(plain, expected), pick);
            }
        }
    }

    @Test
    void theTurnHoldsWhateverOrderTheSettingsComeInAndAcrossNewVolumesAndViewports() {
        final Transformation user = Transformation.rotation(-20, 10, 40).followedBy(Transformation.translation(1, 2, 3));
        try (MedicalVolume volume = rampWithBlock(); MedicalVolume cube = TestVolumes.cubeWithBrightBlock(15, 2, 5, 9, 9);
             MipRenderer reference = rendererWith(volume, user, VIEWS[1]);
             MipRenderer early = new MipRenderer()) {
            // The transformation and view first, the volume and viewport last.
            early.setUserTransformation(user);
            early.setAngularPosition(VIEWS[1].angle());
            early.setZoom(VIEWS[1].zoom());
            early.pan(VIEWS[1].panX(), VIEWS[1].panY());
            early.setVerticalFlipping(VIEWS[1].flipped());
            early.setVolume(volume);
            early.setViewport(0, 0, 240, 200);
            final RenderedImage expected = reference.render();
            assertSameImage(expected, early.render(), 0.0, "transformation before the volume");

            early.setViewport(0, 0, 300, 260);
            early.setViewport(0, 0, 240, 200);
            assertSameImage(expected, early.render(), 0.0, "after a round trip through another viewport");

            early.setVolume(cube);
            try (MipRenderer freshCube = rendererWith(cube, user, VIEWS[1])) {
                final RenderedImage cubeImage = early.render();
                assertSameImage(freshCube.render(), cubeImage, 0.0, "another volume, turned the same");
                assertTrue(nearBlock(pickAtBrightest(early, cubeImage), 2, 5, 9, 9), "picks in the new volume");
            }
        }
    }

    @Test
    void aTurnTooLargeToResampleIsRefusedAndChangesNothing() {
        // 2048 x 2048 x 2 voxels tilted 45 degrees about x and y: the turned grid would need more
        // voxels than a volume can address.
        try (MedicalVolume flat = MedicalVolume.builder(2048, 2048, 2).voxels(new short[2048 * 2048 * 2]).build();
             MipRenderer renderer = rendererWith(flat, Transformation.translation(3, 0, 0), VIEWS[0])) {
            final RenderedImage before = renderer.render();
            final IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> renderer.setUserTransformation(Transformation.rotation(45, 45, 0)));
            assertTrue(e.getMessage().contains("more than a volume can hold"), e.getMessage());
            assertEquals(Transformation.translation(3, 0, 0), renderer.getUserTransformation());
            assertEquals(1, renderer.getCachedProjectionCount(), "the view is kept");
            assertSameImage(before, renderer.render(), 0.0, "after the refusal");
        }
    }

    @Test
    void turnsBelowAThousandthOfADegreeAreDrawnAsTheyAre() {
        try (MedicalVolume volume = rampWithBlock();
             MipRenderer renderer = rendererWith(volume, Transformation.rotation(0, 0, 0.0009), VIEWS[0]);
             MipRenderer plain = rendererWith(volume, Transformation.identity(), VIEWS[0])) {
            assertSameImage(plain.render(), renderer.render(), 0.0, "0.0009 degrees");
            renderer.setUserTransformation(Transformation.rotation(0, 0, 0.0011));
            assertEquals(0, renderer.getCachedProjectionCount(), "0.0011 degrees turns the volume");
            assertArrayEquals(Transformation.rotation(0, 0, 0.0011).getMatrix(),
                              renderer.getUserTransformation().getMatrix());
        }
    }
}
