package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** Closing, use after close, the Cleaner, and the renderer keeping its volume alive. */
class LifecycleTest {
    @Test
    void everyCallAfterCloseThrowsIllegalStateException() {
        final MedicalVolume volume = TestVolumes.withBrightBlock(8, 8, 4, 1, 1, 1);
        final MipRenderer renderer = TestVolumes.rendererFor(volume);
        renderer.close();
        renderer.close(); // twice is harmless
        assertTrue(renderer.isClosed());
        final Executable[] calls = {
            renderer::render, () -> renderer.pick(1, 1), () -> renderer.screenPoint(1, 1, 1),
            () -> renderer.setAngularPosition(3), () -> renderer.setZoom(2), () -> renderer.pan(1, 1),
            () -> renderer.setViewport(0, 0, 5, 5), () -> renderer.setVolume(volume), () -> renderer.setVolume(null),
            () -> renderer.setVerticalFlipping(true), renderer::getZoom, renderer::getPan,
            renderer::getCachedProjectionCount, () -> renderer.setUserTransformation(Transformation.identity()),
            () -> renderer.setProjectionMode(ProjectionMode.AVERAGE), renderer::getProjectionMode,
            () -> renderer.setSlab(5, 0), renderer::clearSlab, renderer::getSlab,
            () -> renderer.setCropBox(0, 0, 0, 2, 2, 2), renderer::clearCropBox, renderer::getCropBox,
            () -> renderer.projectAngles(0, 1), () -> renderer.projectAnglesInBackground(0, 1)};
        for (Executable call : calls) {
            final IllegalStateException e = assertThrows(IllegalStateException.class, call);
            assertEquals("MipRenderer is closed", e.getMessage());
        }
        volume.close();
        assertThrows(IllegalStateException.class, () -> volume.getVoxel(0, 0, 0));
        assertThrows(IllegalStateException.class, volume::getIndexToPatientMatrix);
        try (MipRenderer other = new MipRenderer()) {
            assertThrows(IllegalStateException.class, () -> other.setVolume(volume), "a closed volume cannot be drawn");
            assertEquals(null, other.getVolume());
        }
    }

    @Test
    void aRendererKeepsDrawingAVolumeClosedUnderIt() {
        final long before = NativeLibrary.liveObjectCount();
        final MedicalVolume volume = TestVolumes.withBrightBlock(16, 12, 6, 3, 4, 2);
        try (MipRenderer renderer = TestVolumes.rendererFor(volume)) {
            final float[] first = renderer.render().getPixels();
            volume.close();
            assertTrue(volume.isClosed());
            assertSame(volume, renderer.getVolume(), "the renderer still refers to it");
            renderer.setAngularPosition(40);
            assertNotNull(renderer.render());
            renderer.setAngularPosition(0);
            assertEquals(first.length, renderer.render().getPixels().length);
            final VoxelPick pick = renderer.pick(100, 80);
            assertNotNull(pick, "picking reads the closed volume's voxels, which the renderer kept");
            // Projecting aside takes a share of the volume of its own, and lets go of it.
            assertEquals(9, renderer.projectAnglesInBackground(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40));
        }
        assertEquals(before, NativeLibrary.liveObjectCount(), "closing the renderer freed the volume too");
    }

    @Test
    void theCleanerFreesWhatNobodyClosed() throws InterruptedException {
        final long before = NativeLibrary.liveObjectCount();
        WeakReference<MipRenderer> renderer = abandonRendererWithVolume();
        assertEquals(before + 2, NativeLibrary.liveObjectCount());
        awaitCollection(() -> renderer.get() == null && NativeLibrary.liveObjectCount() == before);
        assertEquals(before, NativeLibrary.liveObjectCount());
    }

    @Test
    void theRendererHoldsItsVolumeAgainstTheGarbageCollector() throws InterruptedException {
        final MipRenderer renderer = new MipRenderer();
        renderer.setViewport(0, 0, 120, 90);
        WeakReference<MedicalVolume> volume = attachUnreferencedVolume(renderer);
        // An object that nothing holds, made after the volume was let go of: once it is
        // collected, the collector has run since.
        final WeakReference<Object> unheld = new WeakReference<>(new Object());
        awaitCollection(() -> unheld.get() == null);
        assertNull(unheld.get(), "the collector ran");
        assertNotNull(volume.get(), "the renderer keeps the Java volume");
        assertFalse(volume.get().isClosed());
        assertNotNull(renderer.render());
        renderer.close();
        volume.get().close();
    }

    private static WeakReference<MipRenderer> abandonRendererWithVolume() {
        final MipRenderer renderer = TestVolumes.rendererFor(TestVolumes.withBrightBlock(8, 8, 4, 1, 1, 1));
        assertNotNull(renderer.render());
        return new WeakReference<>(renderer);
    }

    private static WeakReference<MedicalVolume> attachUnreferencedVolume(MipRenderer renderer) {
        final MedicalVolume volume = TestVolumes.withBrightBlock(10, 10, 4, 2, 2, 2);
        renderer.setVolume(volume);
        return new WeakReference<>(volume);
    }

    /**
     * Asks for collections until done holds. The collector and the Cleaner's thread run when they
     * will and say nothing when they have, so done is checked after each request; the bound is
     * one that only a hang reaches, however loaded the machine.
     */
    private static void awaitCollection(BooleanSupplier done) throws InterruptedException {
        final long deadline = System.nanoTime() + TimeUnit.MINUTES.toNanos(2);
        while (!done.getAsBoolean() && System.nanoTime() - deadline < 0) {
            System.gc();
            Thread.sleep(20);
        }
    }
}
