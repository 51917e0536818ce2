package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** What a viewer sees of the renderer: images, picks, settings and their edge cases. */
class MipRendererTest {
    private MedicalVolume volume;
    private MipRenderer renderer;

    @BeforeEach
    void open() {
        // A square footprint: for others the library stretches the projection a few percent off
        // the voxels' true screen positions.
        volume = TestVolumes.withBrightBlock(28, 28, 10, 7, 9, 4);
        renderer = TestVolumes.rendererFor(volume);
    }

    @AfterEach
    void close() {
        renderer.close();
        volume.close();
    }

    @Test
    void withoutAVolumeOrViewportAreaThereIsNoImage() {
        try (MipRenderer empty = new MipRenderer()) {
            empty.setViewport(0, 0, 100, 100);
            assertNull(empty.render());
            assertNull(empty.pick(50, 50));
            assertNull(empty.screenPoint(1, 1, 1));
            empty.setVolume(volume);
            empty.setViewport(0, 0, 0, 100);
            assertNull(empty.render());
        }
        assertThrows(IllegalArgumentException.class, () -> renderer.setViewport(0, 0, -1, 10));
    }

    @Test
    void beforeTheFirstRenderNothingCanBePicked() {
        assertNull(renderer.pick(100, 80));
        assertNull(renderer.screenPoint(7, 9, 4));
        assertNotNull(renderer.render());
        assertNotNull(renderer.screenPoint(7, 9, 4));
    }

    @ParameterizedTest(name = "at {0} degrees")
    @ValueSource(doubles = {0, 30, 90, 145, 180, 211, 300})
    void theBrightestPixelPicksThePlantedVoxelAndItsScreenPointPicksItBack(double angle) {
        renderer.setAngularPosition(angle);
        final RenderedImage image = renderer.render();
        final int brightest = TestVolumes.middleOfBrightest(image);
        // The projection is stretched bilinearly over the viewport, so the block's 5950 may show a
        // little lower; the rest of the volume stays below 548.
        assertTrue(image.getPixels()[brightest] > 5000, "the MIP shows the bright block: " + image.getPixels()[brightest]);
        final int x = image.getScreenX() + brightest % image.getWidth();
        final int y = image.getScreenY() + brightest / image.getWidth();
        // The image may show a voxel up to one voxel off where picking finds it (the projection
        // and the pick ray place voxel centres differently), so the block is three voxels wide.
        final VoxelPick atBrightest = renderer.pick(x, y);
        assertTrue(TestVolumes.inBlock(atBrightest, 7, 9, 4), "pick at the brightest pixel: " + atBrightest);

        final ScreenPoint point = renderer.screenPoint(7, 9, 4);
        final VoxelPick back = renderer.pick(point.x(), point.y());
        assertTrue(TestVolumes.inBlock(back, 7, 9, 4), "pick back at " + point + ": " + back);
    }

    @Test
    void aPointOffTheImagePicksNothing() {
        final RenderedImage image = renderer.render();
        assertNull(renderer.pick(image.getScreenX() - 50, image.getScreenY() - 50));
        assertNull(renderer.pick(Double.NaN, 10));
    }

    @Test
    void oppositeAnglesShareOneProjectionShownMirrored() {
        renderer.setZoom(2.0); // the whole picture inside the viewport: the images are whole
        renderer.setAngularPosition(30);
        final RenderedImage at30 = renderer.render();
        renderer.setAngularPosition(210);
        final RenderedImage at210 = renderer.render();
        assertEquals(1, renderer.getCachedProjectionCount());
        assertEquals(at30.getWidth(), at210.getWidth());
        final int w = at30.getWidth();
        for (int row = 0; row < at30.getHeight(); ++row) {
            for (int col = 0; col < w; ++col) {
                assertEquals(at30.getPixel(col, row), at210.getPixel(w - 1 - col, row), "pixel " + col + ", " + row);
            }
        }
    }

    @Test
    void anglesBeyondATurnShowWhatTheirTurnShowsAndTheCacheStaysBounded() {
        final double[][] sameViews = {{450, 90}, {-90, 270}, {-180, 180}, {3600 + 33, 33}};
        for (double[] pair : sameViews) {
            renderer.setAngularPosition(pair[1]);
            final RenderedImage within = renderer.render();
            final VoxelPick pickWithin = renderer.pick(within.getScreenX() + 20, within.getScreenY() + 15);
            renderer.setAngularPosition(pair[0]);
            final RenderedImage beyond = renderer.render();
            assertEquals(pair[0], renderer.getAngularPosition(), "the angle is kept as given");
            assertEquals(within.getScreenX(), beyond.getScreenX(), "at " + pair[0]);
            assertArrayEquals(within.getPixels(), beyond.getPixels(), "at " + pair[0]);
            assertEquals(pickWithin, renderer.pick(beyond.getScreenX() + 20, beyond.getScreenY() + 15),
                         "pick at " + pair[0]);
        }
        // Ten turns, seven degrees at a time, which meets every whole degree of a turn: the
        // projections of one half turn.
        for (int angle = -1800; angle < 1800; angle += 7) {
            renderer.setAngularPosition(angle);
            renderer.render();
        }
        assertEquals(180, renderer.getCachedProjectionCount());
    }

    @Test
    void aVolumeWhoseRescaledValuesOverflowIsRefusedAndTheOldOneKept() {
        final RenderedImage before = renderer.render();
        try (MedicalVolume huge = MedicalVolume.builder(4, 4, 2).voxels(new short[32]).rescale(1e300, 0).build()) {
            final IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                                                            () -> renderer.setVolume(huge));
            assertTrue(e.getMessage().contains("slope 1e+300"), e.getMessage());
        }
        assertEquals(volume, renderer.getVolume());
        assertArrayEquals(before.getPixels(), renderer.render().getPixels());
    }

    @Test
    void anotherVolumeDropsTheOldProjectionsAndKeepsTheSettings() {
        renderer.setAngularPosition(40);
        renderer.setZoom(1.5);
        renderer.pan(7, -3);
        renderer.setVerticalFlipping(true);
        final RenderedImage first = renderer.render();
        try (MedicalVolume other = TestVolumes.withBrightBlock(28, 28, 10, 20, 3, 8)) {
            renderer.setVolume(other);
            assertEquals(0, renderer.getCachedProjectionCount(), "projections of the old volume are gone");
            assertEquals(40, renderer.getAngularPosition());
            assertEquals(1.5, renderer.getZoom());
            assertArrayEquals(new int[] {7, -3}, renderer.getPan());
            assertTrue(renderer.isVerticalFlipping());
            final RenderedImage second = renderer.render();
            assertEquals(first.getScreenX(), second.getScreenX(), "same settings, same placement");
            assertFalse(java.util.Arrays.equals(first.getPixels(), second.getPixels()), "the new volume is shown");
            final int brightest = TestVolumes.middleOfBrightest(second);
            final VoxelPick pick = renderer.pick(second.getScreenX() + brightest % second.getWidth(),
                                                 second.getScreenY() + brightest / second.getWidth());
            assertTrue(TestVolumes.inBlock(pick, 20, 3, 8), String.valueOf(pick));
        }
    }

    @Test
    void aLargerViewportRefitsTheImage() {
        final RenderedImage small = renderer.render();
        renderer.setViewport(0, 0, 400, 320);
        final RenderedImage large = renderer.render();
        assertEquals(2 * small.getWidth(), large.getWidth(), 2);
        assertEquals(2 * small.getHeight(), large.getHeight(), 2);
        renderer.setViewport(0, 0, 400, 320);
        assertEquals(1, renderer.getCachedProjectionCount(), "the same viewport again keeps the projection");
    }

    @Test
    void panAndTranslationMoveTheImage() {
        renderer.setZoom(2.0); // the whole picture inside the viewport, before and after the pan
        final RenderedImage still = renderer.render();
        renderer.pan(12, -5);
        final RenderedImage panned = renderer.render();
        assertEquals(still.getScreenX() + 12, panned.getScreenX());
        assertEquals(still.getScreenY() - 5, panned.getScreenY());
        assertArrayEquals(still.getPixels(), panned.getPixels());
        renderer.pan(-12, 5);

        renderer.setUserTransformation(Transformation.translation(10, 0, 0));
        final RenderedImage moved = renderer.render();
        assertTrue(moved.getScreenX() != still.getScreenX(), "a translation across the screen moves the image");
        assertEquals(Transformation.translation(10, 0, 0), renderer.getUserTransformation());
    }

    @Test
    void zoomIsClampedAndAboveOneDrawsSmaller() {
        final double normal = drawnWidthOfTheVolume();
        renderer.setZoom(10);
        assertEquals(4.0, renderer.getZoom());
        assertTrue(drawnWidthOfTheVolume() < normal);
        renderer.setZoom(0.01);
        assertEquals(0.25, renderer.getZoom());
        assertTrue(drawnWidthOfTheVolume() > normal);
    }

    @Test
    void theImageIsThePartOfThePictureInsideTheViewport() {
        renderer.setZoom(0.25); // a picture about six times the viewport's width
        final RenderedImage zoomedIn = renderer.render();
        assertEquals(0, zoomedIn.getScreenX());
        assertEquals(0, zoomedIn.getScreenY());
        assertEquals(200, zoomedIn.getWidth());
        assertEquals(160, zoomedIn.getHeight());
        renderer.pan(100000, 0);
        final RenderedImage away = renderer.render();
        assertEquals(0, (long) away.getWidth() * away.getHeight(), "a picture beyond the viewport has no pixels");
        assertFalse(away.covers(100, 80));
    }

    /** Viewport pixels between where the image shows the volume's first and last columns. */
    private double drawnWidthOfTheVolume() {
        renderer.render();
        return Math.abs(renderer.screenPoint(27, 14, 5).x() - renderer.screenPoint(0, 14, 5).x());
    }

    @Test
    void aScalingUserTransformationIsAccepted() {
        renderer.setUserTransformation(Transformation.ofMatrix(new double[] {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}));
        assertNotNull(renderer.render());
        assertThrows(IllegalArgumentException.class, () -> renderer.setUserTransformation(
            Transformation.ofMatrix(new double[] {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
        assertThrows(IllegalArgumentException.class, () -> Transformation.ofMatrix(new double[] {1, 0, 0, Double.NaN,
            0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    }
}
