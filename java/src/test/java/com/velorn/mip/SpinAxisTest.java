package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The renderer turns a volume about a patient axis whatever order its voxels are stored in: an
 * axial volume and the same anatomy stored as a sagittal stack give the same pictures, and picks
 * report each volume's own voxel at the same patient position.
 */
class SpinAxisTest {
    private static final int NR = 18; // voxels towards the patient's right, anterior and head
    private static final int NA = 22;
    private static final int NS = 14;

    /** Stored value at grid position (r, a, s): a smooth pattern with one bright voxel. */
    private static short valueAt(int r, int a, int s) {
        if (r == 12 && a == 7 && s == 9) return 4000;
        return (short) (100 + (r * 7 + a * 3 + s * 11) % 90);
    }

    /** Axial, stored RAS: i towards R (-x of LPS), j towards A (-y), k towards S (+z). */
    private static MedicalVolume axial() {
        final short[] voxels = new short[NR * NA * NS];
        for (int s = 0; s < NS; ++s)
            for (int a = 0; a < NA; ++a)
                for (int r = 0; r < NR; ++r) voxels[r + NR * (a + NA * s)] = valueAt(r, a, s);
        return MedicalVolume.builder(NR, NA, NS).spacing(1, 1, 1.5).voxels(voxels).rescale(2, -100).modality("MR")
            .indexToPatient(new double[] {-1, 0, 0, 40, 0, -1, 0, 30, 0, 0, 1.5, -20, 0, 0, 0, 1}).build();
    }

    /** The same anatomy stored sagittal, ASL: i towards A, j towards S, k towards L. */
    private static MedicalVolume sagittal() {
        final short[] voxels = new short[NA * NS * NR];
        for (int k = 0; k < NR; ++k)
            for (int j = 0; j < NS; ++j)
                for (int i = 0; i < NA; ++i) voxels[i + NA * (j + NS * k)] = valueAt(NR - 1 - k, i, j);
        // Voxel (0, 0, 0) is grid position (NR - 1, 0, 0).
        return MedicalVolume.builder(NA, NS, NR).spacing(1, 1.5, 1).voxels(voxels).rescale(2, -100).modality("MR")
            .indexToPatient(new double[] {0, 0, 1, 40 - (NR - 1), -1, 0, 0, 30, 0, 1.5, 0, -20, 0, 0, 0, 1}).build();
    }

    private static MipRenderer rendererFor(MedicalVolume volume, SpinAxis axis) {
        final MipRenderer renderer = new MipRenderer();
        renderer.setViewport(0, 0, 180, 150);
        renderer.setSpinAxis(axis);
        renderer.setVolume(volume);
        renderer.setVerticalFlipping(renderer.getUprightFlipping());
        renderer.setZoom(renderer.getFittingZoom());
        return renderer;
    }

    @ParameterizedTest
    @EnumSource(SpinAxis.class)
    void aSagittalStackTurnsLikeTheAxialVolume(SpinAxis axis) {
        try (MedicalVolume a = axial(); MedicalVolume s = sagittal();
             MipRenderer ra = rendererFor(a, axis); MipRenderer rs = rendererFor(s, axis)) {
            for (int angle = 0; angle < 360; angle += 40) {
                ra.setAngularPosition(angle);
                rs.setAngularPosition(angle);
                final RenderedImage fromAxial = ra.render();
                final RenderedImage fromSagittal = rs.render();
                assertEquals(fromAxial.getScreenX(), fromSagittal.getScreenX(), "at " + angle);
                assertEquals(fromAxial.getScreenY(), fromSagittal.getScreenY(), "at " + angle);
                assertArrayEquals(fromAxial.getPixels(), fromSagittal.getPixels(), "at " + angle);

                // The bright voxel, each in its own indices, at the same patient position.
                final ScreenPoint bright = ra.screenPoint(12, 7, 9);
                final VoxelPick pa = ra.pick(bright.x(), bright.y());
                final VoxelPick ps = rs.pick(bright.x(), bright.y());
                assertNotNull(pa);
                assertNotNull(ps);
                assertEquals(4000, pa.storedValue(), "at " + angle + ": " + pa);
                assertEquals(7900.0, ps.value());
                assertEquals(new VoxelPick(12, 7, 9, 4000, 7900, 40 - 12, 30 - 7, -20 + 1.5 * 9), pa);
                assertEquals(new VoxelPick(7, 9, NR - 1 - 12, 4000, 7900, 28, 23, -6.5), ps);
                final ScreenPoint same = rs.screenPoint(7, 9, NR - 1 - 12);
                assertEquals(bright.x(), same.x(), 1e-9);
                assertEquals(bright.y(), same.y(), 1e-9);
            }
        }
    }

    @Test
    void anotherAxisStartsAFreshViewAndPicksStayInTheCallersIndices() {
        try (MedicalVolume a = axial(); MipRenderer renderer = rendererFor(a, SpinAxis.HEAD_FOOT)) {
            final RenderedImage headFoot = renderer.render();
            assertEquals(1, renderer.getCachedProjectionCount());
            renderer.setSpinAxis(SpinAxis.HEAD_FOOT);
            assertEquals(1, renderer.getCachedProjectionCount(), "the same axis keeps the view");
            renderer.setSpinAxis(SpinAxis.LEFT_RIGHT);
            assertEquals(SpinAxis.LEFT_RIGHT, renderer.getSpinAxis());
            assertEquals(0, renderer.getCachedProjectionCount());
            renderer.setVerticalFlipping(renderer.getUprightFlipping());
            final RenderedImage leftRight = renderer.render();
            assertFalse(headFoot.getWidth() == leftRight.getWidth() && headFoot.getHeight() == leftRight.getHeight()
                            && java.util.Arrays.equals(headFoot.getPixels(), leftRight.getPixels()),
                        "the volume turns about another axis");
            final ScreenPoint bright = renderer.screenPoint(12, 7, 9);
            final VoxelPick pick = renderer.pick(bright.x(), bright.y());
            assertNotNull(pick);
            assertEquals(12, pick.x());
            assertEquals(7, pick.y());
            assertEquals(9, pick.z());
        }
        assertThrows(NullPointerException.class, () -> new MipRenderer().setSpinAxis(null));
        assertEquals(SpinAxis.ANTERIOR_POSTERIOR, SpinAxis.fromLabel("anterior-posterior"));
        assertThrows(IllegalArgumentException.class, () -> SpinAxis.fromLabel("sagittal"));
    }

    @Test
    void theFittingZoomKeepsEveryAngleInTheViewport() {
        try (MedicalVolume s = sagittal(); MipRenderer renderer = rendererFor(s, SpinAxis.HEAD_FOOT)) {
            assertTrue(renderer.getFittingZoom() > 0.25 && renderer.getFittingZoom() < 4, "" + renderer.getFittingZoom());
            for (int angle = 0; angle < 360; angle += 15) {
                renderer.setAngularPosition(angle);
                final RenderedImage image = renderer.render();
                assertTrue(image.getScreenX() >= 0 && image.getScreenY() >= 0
                               && image.getScreenX() + image.getWidth() <= 180
                               && image.getScreenY() + image.getHeight() <= 150,
                           "cropped at " + angle);
            }
        }
        try (MipRenderer empty = new MipRenderer()) {
            assertEquals(1.0, empty.getFittingZoom());
            assertTrue(empty.getUprightFlipping());
        }
    }

    @Test
    void theMeasuredWindowIsTheTurnsAndNeedsAVolume() {
        try (MedicalVolume a = axial(); MipRenderer renderer = rendererFor(a, SpinAxis.HEAD_FOOT)) {
            final ColourMap window = ColourMap.automatic(renderer);
            // Physical values 100 .. 278 and one bright voxel of 7900.
            assertTrue(window.getLevel() - window.getWidth() / 2 >= 100, window.toString());
            assertTrue(window.getLevel() + window.getWidth() / 2 <= 7900, window.toString());
            assertNotEquals(0, renderer.render().getWidth());
        }
        try (MipRenderer empty = new MipRenderer()) {
            assertThrows(IllegalStateException.class, () -> ColourMap.automatic(empty));
        }
        assertThrows(NullPointerException.class, () -> ColourMap.automatic((MipRenderer) null));
    }
}
