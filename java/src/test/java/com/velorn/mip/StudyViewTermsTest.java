package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The renderer in a viewer's terms, as the native study view keeps them: the projection settings
 * as one value that crosses to the library whole, the sampling, a magnification that fits the
 * turn and a flip from upright, each kept as the renderer is made anew for another spin axis.
 */
class StudyViewTermsTest {
    private MedicalVolume volume;
    private MipRenderer renderer;

    @BeforeEach
    void open() {
        volume = TestVolumes.withBrightBlock(30, 24, 12, 8, 9, 5);
        renderer = TestVolumes.rendererFor(volume);
    }

    @AfterEach
    void close() {
        renderer.close();
        volume.close();
    }

    @Test
    void theSettingsCrossWholeAndComeBackClipped() {
        assertEquals(ProjectionSettings.defaults(), renderer.getProjectionSettings());
        final ProjectionSettings wanted = ProjectionSettings.defaults()
            .withMode(ProjectionMode.AVERAGE)
            .withSampling(ProjectionSampling.LINEAR)
            .withSlab(12, -2.5)
            .withCropBox(-4, 2, 1, 20, 40, 9);
        renderer.setProjectionSettings(wanted);
        final ProjectionSettings kept = renderer.getProjectionSettings();
        assertEquals(ProjectionMode.AVERAGE, kept.mode());
        assertEquals(ProjectionSampling.LINEAR, renderer.getSampling());
        assertArrayEquals(new double[] {12, -2.5}, kept.slab());
        assertArrayEquals(new int[] {0, 2, 1, 20, 23, 9}, kept.cropBox(), "clipped to the volume");
        assertEquals(kept, renderer.getProjectionSettings());

        // The same settings one part at a time give the same picture.
        try (MipRenderer stepwise = TestVolumes.rendererFor(volume)) {
            stepwise.setProjectionMode(ProjectionMode.AVERAGE);
            stepwise.setSampling(ProjectionSampling.LINEAR);
            stepwise.setSlab(12, -2.5);
            stepwise.setCropBox(0, 2, 1, 20, 23, 9);
            assertEquals(kept, stepwise.getProjectionSettings());
            renderer.setAngularPosition(37);
            stepwise.setAngularPosition(37);
            assertArrayEquals(stepwise.render().getPixels(), renderer.render().getPixels());
        }
    }

    @Test
    void anotherSamplingMakesOtherProjectionsAndAnEqualValueKeepsThem() {
        renderer.render();
        assertEquals(1, renderer.getCachedProjectionCount());
        renderer.setProjectionSettings(renderer.getProjectionSettings());
        assertEquals(1, renderer.getCachedProjectionCount(), "the same settings keep the projections");
        renderer.setSampling(ProjectionSampling.LINEAR);
        assertEquals(0, renderer.getCachedProjectionCount());
    }

    @Test
    void refusedSettingsChangeNothing() {
        renderer.setProjectionMode(ProjectionMode.MINIMUM);
        final ProjectionSettings before = renderer.getProjectionSettings();
        assertThrows(IllegalArgumentException.class,
                     () -> renderer.setProjectionSettings(before.withCropBox(40, 0, 0, 50, 5, 5)));
        assertThrows(IllegalArgumentException.class, () -> before.withSlab(0, 0), "a slab of no thickness is none");
        assertThrows(IllegalArgumentException.class, () -> renderer.setMagnification(4.5));
        assertThrows(IllegalArgumentException.class, () -> renderer.setMagnification(Double.NaN));
        assertThrows(NullPointerException.class, () -> renderer.setProjectionSettings(null));
        assertEquals(before, renderer.getProjectionSettings());
        try (MipRenderer empty = new MipRenderer()) {
            assertThrows(IllegalArgumentException.class,
                         () -> empty.setProjectionSettings(ProjectionSettings.defaults().withCropBox(0, 0, 0, 2, 2, 2)));
            assertNull(empty.getCropBox());
        }
    }

    /** Magnification 1 is the fitting zoom; kept as a magnification, it fits the turn after another axis too. */
    @ParameterizedTest
    @EnumSource(SpinAxis.class)
    void aMagnificationAndAFlipAreKeptForAnotherAxis(SpinAxis axis) {
        renderer.setMagnification(1.0);
        assertEquals(renderer.getFittingZoom(), renderer.getZoom(), 1e-12);
        renderer.setFlipped(false);
        assertEquals(renderer.getUprightFlipping(), renderer.isVerticalFlipping());
        renderer.setSpinAxis(axis);
        assertEquals(1.0, renderer.getMagnification(), 1e-12);
        assertEquals(renderer.getFittingZoom(), renderer.getZoom(), 1e-12);
        assertEquals(renderer.getUprightFlipping(), renderer.isVerticalFlipping(), "upright for the new axis");
        for (int angle = 0; angle < 360; angle += 30) {
            renderer.setAngularPosition(angle);
            final RenderedImage image = renderer.render();
            assertTrue(image.getScreenX() >= 0 && image.getScreenY() >= 0 && image.getScreenX() + image.getWidth() <= 200
                           && image.getScreenY() + image.getHeight() <= 160,
                       "the turn fits at " + angle);
        }
        renderer.setFlipped(true);
        assertTrue(renderer.isFlipped());
        assertEquals(!renderer.getUprightFlipping(), renderer.isVerticalFlipping());
        // The renderer's own terms take over again.
        renderer.setZoom(1.0);
        renderer.setVerticalFlipping(false);
        assertEquals(1.0, renderer.getZoom());
        assertEquals(renderer.getUprightFlipping(), renderer.isFlipped());
    }

    /** The measured window follows the mode, as the vlmip tool measures it. */
    @Test
    void theMeasuredWindowIsMeasuredInTheMode() {
        final ColourMap maximum = ColourMap.automatic(renderer);
        renderer.setProjectionMode(ProjectionMode.MINIMUM);
        final ColourMap minimum = ColourMap.automatic(renderer);
        assertTrue(minimum.getLevel() < maximum.getLevel(), minimum + " against " + maximum);
    }
}
