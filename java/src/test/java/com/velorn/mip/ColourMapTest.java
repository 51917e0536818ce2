package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Window/level to bytes and to a BufferedImage. */
class ColourMapTest {
    private static final RenderedImage RAMP =
        new RenderedImage(4, 2, 0, 0, new float[] {-100, 0, 50, 99.9f, 100, 1000, Float.NaN, -1e30f});

    @Test
    void mapsTheWindowLinearlyWithBlackBelowAndWhiteAbove() {
        // Window [0, 100): 0 is the first grey level, 100 and above white, below and NaN black.
        final byte[] grey = new ColourMap(100, 50).apply(RAMP);
        assertEquals(0, grey[0] & 0xff);
        assertEquals(0, grey[1] & 0xff);
        assertEquals(128, grey[2] & 0xff);
        assertEquals(255, grey[3] & 0xff);
        assertEquals(255, grey[4] & 0xff);
        assertEquals(255, grey[5] & 0xff);
        assertEquals(0, grey[6] & 0xff);
        assertEquals(0, grey[7] & 0xff);
    }

    @Test
    void aWindowNarrowerThanOneUnitKeepsItsWidth() {
        // Float MR scaled to 0..1: the window [0.25, 0.75) spreads over the grey levels.
        final RenderedImage unit = new RenderedImage(3, 1, 0, 0, new float[] {0.2f, 0.5f, 0.8f});
        final byte[] grey = new ColourMap(0.5, 0.5).apply(unit);
        assertEquals(0, grey[0] & 0xff);
        assertEquals(128, grey[1] & 0xff);
        assertEquals(255, grey[2] & 0xff);
        assertEquals(0.5, new ColourMap(0.5, 0.5).getWidth());
    }

    @Test
    void theBufferedImageHoldsTheSameBytes() {
        final ColourMap map = new ColourMap(300, 20);
        final BufferedImage image = map.toBufferedImage(RAMP);
        assertEquals(BufferedImage.TYPE_BYTE_GRAY, image.getType());
        assertEquals(4, image.getWidth());
        assertEquals(2, image.getHeight());
        assertArrayEquals(map.apply(RAMP), ((DataBufferByte) image.getRaster().getDataBuffer()).getData());
    }

    @Test
    void refusesWhatCannotBeMapped() {
        for (double width : new double[] {Double.NaN, 0, -0.0, -5, Double.POSITIVE_INFINITY}) {
            assertThrows(IllegalArgumentException.class, () -> new ColourMap(width, 0), "width " + width);
        }
        assertThrows(IllegalArgumentException.class, () -> new ColourMap(100, 50).apply(RAMP, new byte[7]));
        assertThrows(IllegalArgumentException.class,
                     () -> new ColourMap(100, 50).toBufferedImage(new RenderedImage(0, 3, 0, 0, new float[0])));
        assertThrows(AssertionError.class, () -> new ColourMap(100, 50).toBufferedImage(null));
    }

    @Test
    void thePresetsAreTheNativeLibrarysTable() {
        final List<ColourMap.Preset> presets = ColourMap.presets();
        assertEquals(List.of("angio", "bone", "soft", "lung", "full"),
                     presets.stream().map(ColourMap.Preset::name).toList());
        assertEquals(new ColourMap.Preset("soft", "soft tissue", 400, 40), presets.get(2));
        final ColourMap lung = ColourMap.preset("lung");
        assertEquals(1500, lung.getWidth());
        assertEquals(-600, lung.getLevel());
        final IllegalArgumentException unknown =
            assertThrows(IllegalArgumentException.class, () -> ColourMap.preset("brain"));
        assertTrue(unknown.getMessage().contains("angio, bone, soft, lung, full"), unknown.getMessage());
    }

    @Test
    void theMeasuredWindowRunsFromThe25thToThe995thPercentile() {
        // 0, 10, ..., 1000 and a value that is not a number: the percentiles fall on 250 and 995.
        final float[] pixels = new float[102];
        for (int i = 0; i <= 100; ++i) pixels[i] = 10 * i;
        pixels[101] = Float.NaN;
        final ColourMap measured = ColourMap.automatic(new RenderedImage(102, 1, 0, 0, pixels));
        assertEquals(745.0, measured.getWidth(), 1e-9);
        assertEquals(622.5, measured.getLevel(), 1e-9);
        final ColourMap flat = ColourMap.automatic(new RenderedImage(2, 1, 0, 0, new float[] {7, 7}));
        assertEquals(1.0, flat.getWidth(), "a window of no width is widened to 1");
        assertEquals(7.0, flat.getLevel());
    }
}
