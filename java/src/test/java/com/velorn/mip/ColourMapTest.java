package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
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
        assertThrows(IllegalArgumentException.class, () -> new ColourMap(Double.NaN, 0));
        assertThrows(IllegalArgumentException.class, () -> new ColourMap(100, 50).apply(RAMP, new byte[7]));
        assertThrows(IllegalArgumentException.class,
                     () -> new ColourMap(100, 50).toBufferedImage(new RenderedImage(0, 3, 0, 0, new float[0])));
        assertThrows(AssertionError.class, () -> new ColourMap(100, 50).toBufferedImage(null));
    }
}
