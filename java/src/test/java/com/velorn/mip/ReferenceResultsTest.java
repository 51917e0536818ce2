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
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The binding gives exactly what the C++ library gives for the same volume and settings: the same
 * image floats, size and screen position, the same picks and screen points, the same grey levels.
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
            renderer.setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
            renderer.setVolume(volume);
            expectSameAsReference(renderer, c);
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
