package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Modes, slabs and crop boxes as the binding keeps them: refused values change nothing, the
 * settings outlive the renderer the binding rebuilds, and crop boxes are in the caller's indices
 * whatever order the volume stores its slices in. (ReferenceResultsTest checks the pixels against
 * the library's own render.)
 */
class ProjectionModesTest {
    private MedicalVolume volume;
    private MipRenderer renderer;

    @BeforeEach
    void open() {
        volume = TestVolumes.withBrightBlock(28, 26, 10, 7, 9, 4);
        renderer = TestVolumes.rendererFor(volume);
        renderer.setProjectionMode(ProjectionMode.MINIMUM);
        renderer.setSlab(10, 2);
        renderer.setCropBox(1, 2, 0, 25, 20, 8);
        renderer.setAngularPosition(30);
    }

    @AfterEach
    void close() {
        renderer.close();
        volume.close();
    }

    static Stream<Arguments> badRequests() {
        return Stream.of(
            bad("a slab of no thickness", r -> r.setSlab(0, 0)),
            bad("a slab of negative thickness", r -> r.setSlab(-4, 0)),
            bad("a slab of NaN thickness", r -> r.setSlab(Double.NaN, 0)),
            bad("a slab of infinite thickness", r -> r.setSlab(Double.POSITIVE_INFINITY, 0)),
            bad("a slab offset that is NaN", r -> r.setSlab(5, Double.NaN)),
            bad("a slab offset that is infinite", r -> r.setSlab(5, Double.NEGATIVE_INFINITY)),
            bad("an empty crop box", r -> r.setCropBox(5, 5, 5, 4, 9, 9)),
            bad("a crop box beyond the volume", r -> r.setCropBox(28, 0, 0, 40, 25, 9)),
            bad("a crop box below the volume", r -> r.setCropBox(0, 0, -8, 27, 25, -1)),
            bad("an angle that is not a number", r -> r.projectAngles(10, Double.NaN)),
            bad("an infinite angle in the background", r -> r.projectAnglesInBackground(Double.POSITIVE_INFINITY)));
    }

    private static Arguments bad(String what, Consumer<MipRenderer> request) {
        return Arguments.of(what, request);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badRequests")
    void badValuesAreRefusedAndChangeNothing(String what, Consumer<MipRenderer> request) {
        final RenderedImage before = renderer.render();
        final int cached = renderer.getCachedProjectionCount();
        assertThrows(IllegalArgumentException.class, () -> request.accept(renderer), what);
        assertEquals(ProjectionMode.MINIMUM, renderer.getProjectionMode());
        assertArrayEquals(new double[] {10, 2}, renderer.getSlab());
        assertArrayEquals(new int[] {1, 2, 0, 25, 20, 8}, renderer.getCropBox());
        assertEquals(cached, renderer.getCachedProjectionCount(), "the projections are kept");
        assertArrayEquals(before.getPixels(), renderer.render().getPixels());
    }

    @Test
    void aCropBoxNeedsAVolumeAndIsClippedToIt() {
        try (MipRenderer empty = new MipRenderer()) {
            assertThrows(IllegalArgumentException.class, () -> empty.setCropBox(0, 0, 0, 3, 3, 3));
            assertNull(empty.getCropBox());
            assertEquals(0, empty.projectAngles(0, 90), "nothing to project without a volume");
            assertEquals(0, empty.projectAnglesInBackground(0, 90));
        }
        renderer.setCropBox(-5, 3, 2, 100, 20, 100);
        assertArrayEquals(new int[] {0, 3, 2, 27, 20, 9}, renderer.getCropBox());
        // A box that holds the whole volume is none.
        renderer.setCropBox(-1, -1, -1, 28, 26, 10);
        assertNull(renderer.getCropBox());
    }

    /**
     * The parameters of the modes read front to back cross to the native library and back, change
     * the picture in their mode, and refused values change nothing; the depth picture lies where
     * the picture does, its depths within the volume's depth, and needs the depth mode.
     */
    @Test
    void theFrontToBackModesKeepTheirParametersAndTheDepthModeItsDepths() {
        renderer.clearCropBox();
        renderer.clearSlab();
        renderer.setProjectionSettings(renderer.getProjectionSettings().withMode(ProjectionMode.MIDA).withMidaGamma(-0.5));
        assertEquals(-0.5, renderer.getProjectionSettings().midaGamma());
        final float[] compositing = renderer.render().getPixels();
        renderer.setProjectionSettings(renderer.getProjectionSettings().withMidaGamma(1));
        assertNotEquals(0, differences(compositing, renderer.render().getPixels()), "gamma");
        assertThrows(IllegalArgumentException.class, () -> renderer.getProjectionSettings().withMidaGamma(1.5));
        assertThrows(IllegalArgumentException.class, () -> renderer.getProjectionSettings().withMidaGamma(Double.NaN));
        renderer.setProjectionSettings(
            renderer.getProjectionSettings().withMode(ProjectionMode.LOCAL_MAXIMUM).withLmipThreshold(150));
        assertEquals(150, renderer.getProjectionSettings().lmipThreshold());
        assertEquals(1, renderer.getProjectionSettings().midaGamma(), "kept outside its mode");
        renderer.setProjectionSettings(renderer.getProjectionSettings().withMidaWindow(300, 200));
        assertArrayEquals(new double[] {300, 200}, renderer.getProjectionSettings().midaWindow());
        assertThrows(IllegalArgumentException.class, () -> renderer.getProjectionSettings().withMidaWindow(0, -1));
        assertThrows(IllegalArgumentException.class,
                     () -> renderer.getProjectionSettings().withLmipThreshold(Double.POSITIVE_INFINITY));
        assertThrows(IllegalArgumentException.class, renderer::renderDepth, "depths need the depth mode");
        assertThrows(IllegalArgumentException.class, () -> renderer.renderDepthFrame(400, 100));

        renderer.setProjectionMode(ProjectionMode.DEPTH_OF_MAXIMUM);
        final RenderedImage picture = renderer.render();
        final RenderedImage depth = renderer.renderDepth();
        assertEquals(picture.getWidth(), depth.getWidth());
        assertEquals(picture.getScreenX(), depth.getScreenX());
        assertEquals(picture.getScreenY(), depth.getScreenY());
        final double extent = renderer.getDepthExtent();
        int measured = 0;
        for (float d : depth.getPixels()) {
            if (Float.isNaN(d)) continue;
            ++measured;
            assertTrue(d >= 0 && d <= extent + 1e-3, d + " mm of " + extent);
        }
        assertTrue(measured > 0);
        final byte[] frame = renderer.renderDepthFrame(400, 100);
        assertTrue(frame.length > 0 && frame.length % 3 == 0, frame.length + " bytes");
        assertThrows(IllegalArgumentException.class, () -> renderer.renderDepthFrame(0, 100));
        assertArrayEquals(frame, renderer.renderDepthFrame(400, 100));
    }

    @Test
    void modeAndSlabOutliveANewVolumeWhichDropsTheCropBox() {
        renderer.setSpinAxis(SpinAxis.LEFT_RIGHT);
        renderer.setViewport(0, 0, 150, 130);
        assertArrayEquals(new int[] {1, 2, 0, 25, 20, 8}, renderer.getCropBox(), "the same volume keeps its box");
        try (MedicalVolume other = TestVolumes.withBrightBlock(20, 20, 8, 5, 5, 3)) {
            renderer.setVolume(other);
            assertNull(renderer.getCropBox(), "the box had the indices of the old volume");
            assertEquals(ProjectionMode.MINIMUM, renderer.getProjectionMode());
            assertArrayEquals(new double[] {10, 2}, renderer.getSlab());
        }
        renderer.clearSlab();
        assertNull(renderer.getSlab());
    }

    @Test
    void eachSettingChangesThePictureAndTheSameSettingsGiveItBack() {
        final float[] start = renderer.render().getPixels();
        renderer.setProjectionMode(ProjectionMode.AVERAGE);
        assertNotEquals(0, differences(start, renderer.render().getPixels()), "mode");
        renderer.setProjectionMode(ProjectionMode.MINIMUM);
        renderer.setSlab(10, -3);
        assertNotEquals(0, differences(start, renderer.render().getPixels()), "slab offset");
        renderer.setSlab(10, 2);
        renderer.clearCropBox();
        assertNotEquals(0, differences(start, renderer.render().getPixels()), "crop box");
        renderer.setCropBox(1, 2, 0, 25, 20, 8);
        assertArrayEquals(start, renderer.render().getPixels());
    }

    /**
     * A crop box keeps the voxels of the caller's indices, also when the renderer draws a copy
     * laid out for the spin axis: for the maximum, ignoring voxels is the same as storing 0 in
     * them (no pixel shows less than 10), so the picture equals that of the volume cleared
     * outside the box.
     */
    @ParameterizedTest
    @EnumSource(SpinAxis.class)
    void aCropBoxIsInTheCallersIndicesForEveryLayout(SpinAxis axis) {
        final int nx = 18, ny = 22, nz = 14;
        final int[] box = {3, 5, 2, 14, 17, 9};
        final short[] voxels = new short[nx * ny * nz];
        final short[] cleared = new short[voxels.length];
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    final int i = x + nx * (y + ny * z);
                    voxels[i] = (short) (100 + (x * 37 + y * 11 + z * 53) % 900);
                    final boolean inside = x >= box[0] && y >= box[1] && z >= box[2] && x <= box[3] && y <= box[4]
                        && z <= box[5];
                    cleared[i] = inside ? voxels[i] : 0;
                }
        // Stored sagittal: i towards the anterior, j towards the head, k towards the left.
        final double[] sagittal = {0, 0, 1, -10, -1, 0, 0, 20, 0, 1.5, 0, -5, 0, 0, 0, 1};
        try (MedicalVolume whole = build(nx, ny, nz, voxels, sagittal);
             MedicalVolume outsideCleared = build(nx, ny, nz, cleared, sagittal);
             MipRenderer cropped = new MipRenderer();
             MipRenderer reference = new MipRenderer()) {
            for (MipRenderer r : new MipRenderer[] {cropped, reference}) {
                r.setViewport(0, 0, 160, 140);
                r.setSpinAxis(axis);
            }
            cropped.setVolume(whole);
            cropped.setCropBox(box[0], box[1], box[2], box[3], box[4], box[5]);
            reference.setVolume(outsideCleared);
            for (double angle : new double[] {0, 35, 90, 200}) {
                cropped.setAngularPosition(angle);
                reference.setAngularPosition(angle);
                assertArrayEquals(reference.render().getPixels(), cropped.render().getPixels(), axis + " at " + angle);
            }
        }
    }

    private static MedicalVolume build(int nx, int ny, int nz, short[] voxels, double[] indexToPatient) {
        return MedicalVolume.builder(nx, ny, nz).spacing(1, 1.5, 1).voxels(voxels).rescale(2, -100)
            .indexToPatient(indexToPatient).build();
    }

    /**
     * Whatever the moment at which the mode changes while a whole turn is projected in the
     * background, the renderer afterwards holds projections of the new mode only.
     */
    @Test
    void aChangeWhileProjectingInTheBackgroundDropsTheProjectionsOfTheOldState() throws Exception {
        final double[] turn = new double[180];
        for (int a = 0; a < turn.length; ++a) turn[a] = a;
        renderer.clearSlab();
        renderer.setProjectionMode(ProjectionMode.MAXIMUM);
        final ExecutorService background = Executors.newSingleThreadExecutor();
        try (MipRenderer expected = TestVolumes.rendererFor(volume)) {
            expected.setProjectionMode(ProjectionMode.AVERAGE);
            expected.setCropBox(1, 2, 0, 25, 20, 8);
            final Future<Integer> fill = background.submit(() -> renderer.projectAnglesInBackground(turn));
            renderer.setProjectionMode(ProjectionMode.AVERAGE);
            fill.get();
            for (int angle = 0; angle < 360; angle += 13) {
                renderer.setAngularPosition(angle);
                expected.setAngularPosition(angle);
                assertArrayEquals(expected.render().getPixels(), renderer.render().getPixels(), "at " + angle);
            }
            // And a fill that starts after the change hands over the whole turn.
            renderer.projectAnglesInBackground(turn);
            assertEquals(180, renderer.getCachedProjectionCount());
        } finally {
            background.shutdownNow();
        }
    }

    @Test
    void aClosedRendererRefusesToProject() {
        renderer.close();
        assertThrows(IllegalStateException.class, () -> renderer.projectAnglesInBackground(0, 1, 2));
        assertThrows(IllegalStateException.class, () -> renderer.projectAngles(0, 1, 2));
    }

    private static int differences(float[] a, float[] b) {
        if (a.length != b.length) return Math.max(a.length, b.length);
        int n = 0;
        for (int i = 0; i < a.length; ++i)
            if (Float.compare(a[i], b[i]) != 0) ++n;
        return n;
    }
}
