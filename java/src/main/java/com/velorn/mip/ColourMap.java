package com.velorn.mip;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.util.List;
import java.util.stream.Collectors;

/**
 * A window/level mapping from rendered values to 256 grey levels: values below
 * {@code level - width / 2} are black, values from {@code level + width / 2} on are white, and the
 * window between maps linearly onto the grey levels. Both are in the image's rescaled units; every
 * positive width counts as given, also below 1 (float data of less than one unit). A pixel that is
 * not a number is black. Immutable.
 */
public final class ColourMap {
    /**
     * A window of the native library's preset table, the one the vlmip tool offers: CT windows in
     * Hounsfield units.
     *
     * @param name what a program asks for ({@link #preset}): "angio", "bone", "soft", "lung", "full"
     * @param label what a person reads: "angio", "soft tissue", "full range", ...
     */
    public record Preset(String name, String label, double width, double level) {
        public ColourMap colourMap() { return new ColourMap(width, level); }
    }

    private static volatile List<Preset> presets;

    private final double width;
    private final double level;

    /**
     * @throws IllegalArgumentException when width is not a positive finite number or level is not
     *     finite
     */
    public ColourMap(double width, double level) {
        if (!(width > 0.0) || !Double.isFinite(width) || !Double.isFinite(level)) {
            throw new IllegalArgumentException("window width must be positive and finite and level finite, not "
                                               + width + " and " + level);
        }
        this.width = width;
        this.level = level;
    }

    public double getWidth() { return width; }
    public double getLevel() { return level; }

    /** The presets, in the order viewers offer them: angio, bone, soft tissue, lung, full range. */
    public static List<Preset> presets() {
        List<Preset> table = presets;
        if (table == null) {
            NativeLibrary.load();
            table = List.of(nativePresets());
            presets = table;
        }
        return table;
    }

    /**
     * The preset of that name.
     *
     * @throws IllegalArgumentException for a name that is no preset's
     */
    public static ColourMap preset(String name) {
        for (Preset p : presets()) {
            if (p.name().equals(name)) return p.colourMap();
        }
        throw new IllegalArgumentException("no window preset is called " + name + "; there are "
                                           + presets().stream().map(Preset::name).collect(Collectors.joining(", ")));
    }

    /**
     * The window measured from one rendered MIP: from the 25th to the 99.5th percentile of the
     * finite pixels in the columns that show the volume (for an image a {@link MipRenderer} made;
     * for others, all columns); a window of no width is widened to 1. An image without a finite
     * pixel gives width 1, level 0. A viewer starts from {@link #automatic(MipRenderer)}, which
     * measures the whole turn.
     */
    public static ColourMap automatic(RenderedImage image) {
        NativeLibrary.load();
        if (image == null) throw new NullPointerException("image");
        return nativeAutomatic(image.getPixels(), image.getWidth(), image.getHeight(), image.firstVolumeColumn(),
                               image.lastVolumeColumn());
    }

    /**
     * The window a viewer starts from for what renderer draws, the vlmip tool's rule: from the
     * 25th to the 99.5th percentile over projections of six angles spread over the turn, made in
     * the renderer's mode, slab, crop box and sampling (a minimum's window lies far below a
     * maximum's), over the pixels that show the volume (the columns its voxels land in, less the
     * background within 1% of the range above the lowest value). It projects the volume anew, once
     * for each of these settings; the renderer's view and projections are left as they are.
     *
     * @throws IllegalStateException when the renderer has no volume
     */
    public static ColourMap automatic(MipRenderer renderer) {
        if (renderer == null) throw new NullPointerException("renderer");
        final double[] window = renderer.automaticWindow();
        if (window == null) throw new IllegalStateException("the renderer has no volume to measure a window on");
        return new ColourMap(window[0], window[1]);
    }

    /** The image's grey levels, width * height bytes row after row (unsigned: 0 to 255). */
    public byte[] apply(RenderedImage image) {
        final byte[] bytes = new byte[image == null ? 0 : image.getWidth() * image.getHeight()];
        apply(image, bytes);
        return bytes;
    }

    /**
     * Writes the grey levels into bytes, which holds at least width * height of them.
     *
     * @throws AssertionError for a null image, as the native library reports it
     */
    public void apply(RenderedImage image, byte[] bytes) {
        NativeLibrary.load();
        if (image == null) {
            nativeApply(null, 0, 0, width, level, bytes);
            return;
        }
        final int count = image.getWidth() * image.getHeight();
        if (bytes == null || bytes.length < count) {
            throw new IllegalArgumentException("an image of " + image.getWidth() + " x " + image.getHeight() + " needs "
                                               + count + " bytes, not " + (bytes == null ? 0 : bytes.length));
        }
        nativeApply(image.getPixels(), image.getWidth(), image.getHeight(), width, level, bytes);
    }

    /**
     * The grey levels as an 8-bit grey image the size of the rendered one.
     *
     * @throws IllegalArgumentException for an image without pixels, which BufferedImage cannot hold
     */
    public BufferedImage toBufferedImage(RenderedImage image) {
        if (image != null && (image.getWidth() == 0 || image.getHeight() == 0)) {
            throw new IllegalArgumentException("an image of " + image.getWidth() + " x " + image.getHeight()
                                               + " has no pixels to show");
        }
        if (image == null) {
            apply(null, new byte[0]);
        }
        final BufferedImage grey = new BufferedImage(image.getWidth(), image.getHeight(), BufferedImage.TYPE_BYTE_GRAY);
        apply(image, ((DataBufferByte) grey.getRaster().getDataBuffer()).getData());
        return grey;
    }

    @Override
    public String toString() {
        return "ColourMap[width=" + width + ", level=" + level + "]";
    }

    private static native Preset[] nativePresets();
    private static native ColourMap nativeAutomatic(float[] pixels, int width, int height, double firstColumn,
                                                    double lastColumn);
    private static native void nativeApply(float[] pixels, int width, int height, double windowWidth, double level,
                                           byte[] bytes);
}
