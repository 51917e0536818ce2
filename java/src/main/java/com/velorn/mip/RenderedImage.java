package com.velorn.mip;

/**
 * A rendered MIP image: width x height floats in the volume's rescaled units, row after row
 * (pixel (x, y) is element {@code y * width + x}), drawn with its pixel (0, 0) at viewport pixel
 * (screenX, screenY). It is the part of the picture inside the viewport, so it never extends past
 * the viewport's edges (and has no pixels when the picture lies wholly outside). A plain Java
 * object: nothing to close.
 */
public final class RenderedImage {
    private final int width;
    private final int height;
    private final int screenX;
    private final int screenY;
    private final float[] pixels;
    private final double firstVolumeColumn;
    private final double lastVolumeColumn;

    /**
     * @param pixels width * height values; kept, not copied
     */
    public RenderedImage(int width, int height, int screenX, int screenY, float[] pixels) {
        this(width, height, screenX, screenY, pixels, Double.NaN, Double.NaN);
    }

    /** With the image columns, fractional, that the volume itself covers (NaN: unknown). */
    RenderedImage(int width, int height, int screenX, int screenY, float[] pixels, double firstVolumeColumn,
                  double lastVolumeColumn) {
        if (width < 0 || height < 0 || pixels == null || pixels.length != (long) width * height) {
            throw new IllegalArgumentException("an image of " + width + " x " + height + " needs as many pixels, not "
                                               + (pixels == null ? "none" : String.valueOf(pixels.length)));
        }
        this.width = width;
        this.height = height;
        this.screenX = screenX;
        this.screenY = screenY;
        this.pixels = pixels;
        this.firstVolumeColumn = firstVolumeColumn;
        this.lastVolumeColumn = lastVolumeColumn;
    }

    public int getWidth() { return width; }
    public int getHeight() { return height; }
    public int getScreenX() { return screenX; }
    public int getScreenY() { return screenY; }

    /** The pixels themselves, not a copy: changing them changes the image. */
    public float[] getPixels() { return pixels; }

    public float getPixel(int x, int y) {
        if (x < 0 || x >= width || y < 0 || y >= height) {
            throw new IndexOutOfBoundsException("pixel (" + x + ", " + y + ") is outside " + width + " x " + height);
        }
        return pixels[y * width + x];
    }

    double firstVolumeColumn() { return firstVolumeColumn; }
    double lastVolumeColumn() { return lastVolumeColumn; }

    /** Whether viewport pixel (x, y) falls on the image. */
    public boolean covers(int x, int y) {
        return x >= screenX && x < screenX + width && y >= screenY && y < screenY + height;
    }
}
