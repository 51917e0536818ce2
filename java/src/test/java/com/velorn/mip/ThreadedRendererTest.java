package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/**
 * Threads sharing one renderer: every call is atomic, so each image a thread gets is exactly one
 * that the renderer makes for some angle, never a mix, and nothing faults.
 */
class ThreadedRendererTest {
    private static final int[] ANGLES = {0, 15, 30, 45, 90, 135, 200, 270};

    @Test
    void twoThreadsSharingOneRendererGetOnlyWholeImages() throws Exception {
        try (MedicalVolume volume = TestVolumes.withBrightBlock(24, 20, 8, 5, 6, 3);
             MipRenderer renderer = TestVolumes.rendererFor(volume)) {
            // The images of each angle, made on one thread.
            final Map<String, Integer> known = new HashMap<>();
            for (int angle : ANGLES) {
                renderer.setAngularPosition(angle);
                known.put(fingerprint(renderer.render()), angle);
            }
            final AtomicInteger calls = new AtomicInteger();
            final CountDownLatch start = new CountDownLatch(1);
            final ExecutorService pool = Executors.newFixedThreadPool(2);
            final List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < 2; ++t) {
                final int seed = t;
                results.add(pool.submit(() -> {
                    start.await();
                    int unknown = 0;
                    for (int i = 0; i < 600; ++i) {
                        renderer.setAngularPosition(ANGLES[(i * 3 + seed * 5) % ANGLES.length]);
                        final RenderedImage image = renderer.render();
                        if (!known.containsKey(fingerprint(image))) ++unknown;
                        renderer.pick(100 + (i % 7), 80 - (i % 5));
                        renderer.screenPoint(5, 6, 3);
                        renderer.setZoom(1.0);
                        renderer.getCachedProjectionCount();
                        calls.addAndGet(6);
                    }
                    return unknown;
                }));
            }
            start.countDown();
            pool.shutdown();
            assertTrue(pool.awaitTermination(120, TimeUnit.SECONDS), "the threads finished");
            for (Future<Integer> result : results) assertEquals(0, result.get(), "images that no angle makes");
            assertEquals(2 * 600 * 6, calls.get());
            assertEquals(ANGLES.length, renderer.getCachedProjectionCount() + countFoldedDuplicates());
        }
    }

    @Test
    void oneThreadTurningTheVolumeWhileAnotherRendersAndPicksGetsOnlyWholeImages() throws Exception {
        final Transformation[] users = {Transformation.identity(),
                                        Transformation.rotation(20, 0, 35).followedBy(Transformation.translation(2, 0, 1))};
        try (MedicalVolume volume = TestVolumes.withBrightBlock(24, 20, 8, 5, 6, 3);
             MipRenderer renderer = TestVolumes.rendererFor(volume)) {
            final Map<String, String> known = new HashMap<>();
            for (Transformation user : users) {
                renderer.setUserTransformation(user);
                for (int angle : ANGLES) {
                    renderer.setAngularPosition(angle);
                    known.put(fingerprint(renderer.render()), user + " at " + angle);
                }
            }
            final CountDownLatch start = new CountDownLatch(1);
            final ExecutorService pool = Executors.newFixedThreadPool(2);
            final Future<Integer> turner = pool.submit(() -> {
                start.await();
                for (int i = 0; i < 60; ++i) renderer.setUserTransformation(users[i % 2]);
                return 0;
            });
            final Future<Integer> viewer = pool.submit(() -> {
                start.await();
                int unknown = 0;
                for (int i = 0; i < 600; ++i) {
                    renderer.setAngularPosition(ANGLES[i % ANGLES.length]);
                    if (!known.containsKey(fingerprint(renderer.render()))) ++unknown;
                    final VoxelPick pick = renderer.pick(100 + (i % 7), 80 - (i % 5));
                    if (pick != null && pick.storedValue() != volume.getVoxel(pick.x(), pick.y(), pick.z())) ++unknown;
                    renderer.screenPoint(5, 6, 3);
                }
                return unknown;
            });
            start.countDown();
            pool.shutdown();
            assertTrue(pool.awaitTermination(120, TimeUnit.SECONDS), "the threads finished");
            assertEquals(0, turner.get());
            assertEquals(0, viewer.get(), "images that no transformation and angle make, or picks off the volume");
        }
    }

    @Test
    void closingWhileOtherThreadsRenderWaitsForThemAndThenRefusesThem() throws Exception {
        final MedicalVolume volume = TestVolumes.withBrightBlock(24, 20, 8, 5, 6, 3);
        final MipRenderer renderer = TestVolumes.rendererFor(volume);
        final ExecutorService pool = Executors.newFixedThreadPool(3);
        final List<Future<String>> results = new ArrayList<>();
        // Counted down by each thread once it has rendered, so that the close finds all three rendering.
        final CountDownLatch rendering = new CountDownLatch(3);
        for (int t = 0; t < 3; ++t) {
            final int seed = t;
            results.add(pool.submit(() -> {
                try {
                    for (int i = 0;; ++i) {
                        try {
                            renderer.setAngularPosition((i * 7 + seed) % 360);
                            assertNotNull(renderer.render());
                        } catch (IllegalStateException e) {
                            return e.getMessage();
                        }
                        if (i == 0) rendering.countDown();
                    }
                } finally {
                    rendering.countDown(); // a thread that failed does not hold the close back
                }
            }));
        }
        assertTrue(rendering.await(120, TimeUnit.SECONDS), "the threads rendered");
        renderer.close();
        pool.shutdown();
        assertTrue(pool.awaitTermination(60, TimeUnit.SECONDS));
        for (Future<String> result : results) assertEquals("MipRenderer is closed", result.get());
        volume.close();
    }

    /** Angles whose folded angle another one of the list already has: they share a projection. */
    private static int countFoldedDuplicates() {
        return (int) (ANGLES.length - Arrays.stream(ANGLES).map(a -> a % 180).distinct().count());
    }

    private static String fingerprint(RenderedImage image) {
        return image.getWidth() + "x" + image.getHeight() + "@" + image.getScreenX() + "," + image.getScreenY() + ":"
            + Arrays.hashCode(image.getPixels());
    }
}
