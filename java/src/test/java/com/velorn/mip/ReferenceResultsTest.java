package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.ShortBuffer;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The binding gives exactly what the C++ library gives for the same volume and settings: the same
 * image floats, size and screen position, the same picks and screen points, the same grey levels,
 * in every projection mode, with slabs and crop boxes, and for projections made together.
 * Exact, because both run the same library code on the same inputs.
 */
class ReferenceResultsTest {
    private static ReferenceResults reference;
    private static MedicalVolume volume;

    @BeforeAll
    static void load() throws IOException {
        reference = ReferenceResults.load();
        volume = reference.buildVolume();
    }

    @AfterAll
    static void close() {
        volume.close();
    }

    static Stream<ReferenceResults.Case> cases() throws IOException {
        return ReferenceResults.load().cases.stream();
    }

    @Test
    void theReferenceHasCasesWithImagesAndHits() {
        assertTrue(reference.cases.size() >= 5);
        for (ReferenceResults.Case c : reference.cases) {
            assertTrue(c.hasImage, c.toString());
            assertTrue(c.picks.get(0).i >= 0, "the brightest pixel picks a voxel: " + c);
            assertEquals(-1.0, c.picks.get(2).i, "a point far off the image picks nothing: " + c);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void aFreshRendererPerCaseMatches(ReferenceResults.Case c) {
        try (MipRenderer renderer = new MipRenderer()) {
            // Settings first and the volume last: the binding keeps them across the new volume.
            renderer.setVerticalFlipping(c.flipped);
            renderer.setAngularPosition(c.angle);
            renderer.setZoom(c.zoom);
            renderer.pan(c.panX, c.panY);
            renderer.setUserTransformation(Transformation.translation(c.translation[0], c.translation[1],
                                                                      c.translation[2]));
            renderer.setProjectionMode(c.mode);
            if (c.slab[0] > 0) renderer.setSlab(c.slab[0], c.slab[1]);
            renderer.setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
            renderer.setVolume(volume);
            // A crop box has the indices of one volume, so it comes after it.
            if (c.crop != null) renderer.setCropBox(c.crop[0], c.crop[1], c.crop[2], c.crop[3], c.crop[4], c.crop[5]);
            expectSameAsReference(renderer, c);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void projectionsMadeTogetherAreTheOnesRenderMakes(ReferenceResults.Case c) {
        try (MipRenderer renderer = rendererFor(c)) {
            // The case's angle among others, and the view from behind.
            final int made = renderer.projectAngles(3, c.angle, 95, c.angle + 180, 250);
            assertEquals(made, renderer.getCachedProjectionCount());
            assertTrue(made >= 3, "made " + made);
            expectSameAsReference(renderer, c);
            assertEquals(made, renderer.getCachedProjectionCount(), "the render found its projection made");
            assertEquals(0, renderer.projectAngles(c.angle, 3), "made once");
        }
    }

    /**
     * Projections made on a thread of their own, while this one keeps rendering, are the ones
     * render makes: the frames rendered meanwhile and the ones after.
     */
    @Test
    void projectionsMadeInTheBackgroundWhileRenderingAreTheOnesRenderMakes() throws Exception {
        final double[] turn = new double[180];
        for (int a = 0; a < turn.length; ++a) turn[a] = a;
        final ExecutorService background = Executors.newSingleThreadExecutor();
        try {
            for (ReferenceResults.Case c : reference.cases) {
                try (MipRenderer renderer = rendererFor(c)) {
                    final Future<Integer> fill = background.submit(() -> renderer.projectAnglesInBackground(turn));
                    // One frame at least, whichever finishes first: a view from behind of an offset
                    // slab, or in a mode read front to back, is the render's own projection, which no
                    // fill of 0 to 179 makes.
                    do {
                        expectSameAsReference(renderer, c);
                    } while (!fill.isDone());
                    final int handedOver = fill.get();
                    // The render may have made its own projection first; the fill then kept its own.
                    final boolean frontToBack = c.mode == ProjectionMode.MIDA || c.mode == ProjectionMode.LOCAL_MAXIMUM
                        || c.mode == ProjectionMode.DEPTH_OF_MAXIMUM;
                    final int folded = c.slab[1] != 0 || frontToBack ? 360 : 180;
                    assertTrue(handedOver == 180 || handedOver == 179, "handed over " + handedOver + ": " + c);
                    assertEquals(folded == 360 && !isFront(c.angle) ? 181 : 180, renderer.getCachedProjectionCount(),
                                 c.toString());
                    expectSameAsReference(renderer, c);
                }
            }
        } finally {
            background.shutdownNow();
        }
    }

    /** Whether a view shows its own folded angle's projection, not one seen from behind. */
    private static boolean isFront(double angle) {
        return Math.floor(angle + 0.5) % 360 < 180;
    }

    /** A renderer set up as the case says. */
    private static MipRenderer rendererFor(ReferenceResults.Case c) {
        final MipRenderer renderer = new MipRenderer();
        renderer.setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        renderer.setVolume(volume);
        renderer.setAngularPosition(c.angle);
        renderer.setZoom(c.zoom);
        renderer.pan(c.panX, c.panY);
        renderer.setVerticalFlipping(c.flipped);
        renderer.setUserTransformation(Transformation.translation(c.translation[0], c.translation[1], c.translation[2]));
        applyProjection(renderer, c);
        return renderer;
    }

    private static void applyProjection(MipRenderer renderer, ReferenceResults.Case c) {
        renderer.setProjectionMode(c.mode);
        if (c.slab[0] > 0) {
            renderer.setSlab(c.slab[0], c.slab[1]);
        } else {
            renderer.clearSlab();
        }
        if (c.crop != null) {
            renderer.setCropBox(c.crop[0], c.crop[1], c.crop[2], c.crop[3], c.crop[4], c.crop[5]);
        } else {
            renderer.clearCropBox();
        }
    }

    @Test
    void oneRendererGoingThroughAllCasesMatches() {
        try (MipRenderer renderer = new MipRenderer()) {
            renderer.setVolume(volume);
            int[] pan = {0, 0};
            for (ReferenceResults.Case c : reference.cases) {
                renderer.setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
                renderer.setAngularPosition(c.angle);
                renderer.setZoom(c.zoom);
                renderer.pan(c.panX - pan[0], c.panY - pan[1]);
                pan = new int[] {c.panX, c.panY};
                renderer.setVerticalFlipping(c.flipped);
                renderer.setUserTransformation(Transformation.translation(c.translation[0], c.translation[1],
                                                                          c.translation[2]));
                applyProjection(renderer, c);
                expectSameAsReference(renderer, c);
                // A second render at the same angle comes from the cache: the same again.
                expectSameAsReference(renderer, c);
            }
        }
    }

    @Test
    void voxelsFromADirectBufferInEitherByteOrderRenderTheSame() {
        final ReferenceResults.Case c = reference.cases.get(1);
        for (ByteOrder order : List.of(ByteOrder.LITTLE_ENDIAN, ByteOrder.BIG_ENDIAN)) {
            // A buffer that starts two values in, so that its position counts.
            final ShortBuffer buffer =
                ByteBuffer.allocateDirect(2 * (reference.voxels.length + 2)).order(order).asShortBuffer();
            buffer.put(new short[] {-1, -1}).put(reference.voxels).position(2);
            try (MedicalVolume fromBuffer = MedicalVolume.builder(reference.nx, reference.ny, reference.nz)
                     .spacing(reference.spacing[0], reference.spacing[1], reference.spacing[2])
                     .voxels(buffer)
                     .rescale(reference.slopes, reference.intercepts)
                     .build();
                 MipRenderer renderer = new MipRenderer()) {
                assertEquals(2, buffer.position(), "the buffer's position is left as it was");
                assertEquals(reference.voxel(5, 7, 3), fromBuffer.getVoxel(5, 7, 3));
                renderer.setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
                renderer.setVolume(fromBuffer);
                renderer.setAngularPosition(c.angle);
                expectSameAsReference(renderer, c);
            }
        }
    }

    private static void expectSameAsReference(MipRenderer renderer, ReferenceResults.Case c) {
        final RenderedImage image = renderer.render();
        assertNotNull(image, c.toString());
        assertEquals(c.width, image.getWidth(), "width " + c);
        assertEquals(c.height, image.getHeight(), "height " + c);
        assertEquals(c.screenX, image.getScreenX(), "screen x " + c);
        assertEquals(c.screenY, image.getScreenY(), "screen y " + c);
        assertArrayEquals(c.pixels, image.getPixels(), "pixels " + c);
        assertArrayEquals(c.grey, new ColourMap(c.window, c.level).apply(image), "grey levels " + c);

        for (ReferenceResults.Pick p : c.picks) {
            final VoxelPick pick = renderer.pick(p.screenX, p.screenY);
            final String where = "pick at (" + p.screenX + ", " + p.screenY + ") " + c;
            if (p.i < 0) {
                assertNull(pick, where);
                continue;
            }
            assertNotNull(pick, where);
            assertEquals(p.i, pick.x(), where);
            assertEquals(p.j, pick.y(), where);
            assertEquals(p.k, pick.z(), where);
            final int stored = reference.voxel(pick.x(), pick.y(), pick.z());
            assertEquals(stored, pick.storedValue(), where);
            assertEquals(stored * reference.slopes[pick.z()] + reference.intercepts[pick.z()], pick.value(), where);
        }
        for (ReferenceResults.Point p : c.points) {
            final ScreenPoint point = renderer.screenPoint(p.i, p.j, p.k);
            final String where = "screen point of (" + p.i + ", " + p.j + ", " + p.k + ") " + c;
            assertNotNull(point, where);
            assertEquals(p.x, point.x(), where);
            assertEquals(p.y, point.y(), where);
            assertEquals(p.depth, point.depth(), where);
        }
    }
}
