package com.velorn.mip;

import java.util.Objects;

/**
 * Renders maximum-intensity projections of a {@link MedicalVolume} as it turns about a patient
 * axis ({@link SpinAxis}, head-foot unless {@link #setSpinAxis} says otherwise), fitted into a
 * viewport, and maps between the viewport and the volume's voxels.
 *
 * <pre>{@code
 * try (MipRenderer renderer = new MipRenderer()) {
 *     renderer.setViewport(0, 0, 512, 512);
 *     renderer.setVolume(volume);
 *     renderer.setAngularPosition(30);
 *     RenderedImage image = renderer.render();      // draw at image.getScreenX(), getScreenY()
 *     VoxelPick pick = renderer.pick(256, 256);     // the brightest voxel under that pixel
 * }
 * }</pre>
 *
 * <p>Viewport coordinates are pixels of the viewport, as the image's screen position is given;
 * Java components with y running down draw the image as it comes. Points are continuous, as in
 * Java 2D: pixel (px, py) covers [px, px + 1) x [py, py + 1), so its centre is (px + 0.5, py + 0.5).
 * Each whole degree of angle is projected once and kept, so turning back to an angle costs only
 * the fit into the viewport; angles a and a + 180 share one projection.
 *
 * <p>The volume is drawn laid out for the spin axis: as it is when its slices already run along
 * the axis, else as a copy with its axes reordered (every voxel as it is) or, for a grid tilted
 * off the patient axes, resampled onto an aligned grid (trilinear). The copy costs the volume's
 * memory again while the renderer draws it. Picks and screen points stay in the indices of the
 * caller's volume.
 *
 * <p>Every call is atomic: one renderer may be shared between threads, and each call holds the
 * native renderer's lock. A sequence of calls (set the angle, then render) is not atomic; callers
 * that need one hold a lock of their own around it.
 *
 * <p>The renderer keeps the volume it draws alive, whether or not the volume has been closed,
 * until it is given another volume or is closed itself. Changing the volume or the viewport of a
 * renderer that has a volume starts a fresh view: the cached projections are dropped and the
 * angle, zoom, pan, flipping and user transformation are kept. So does another spin axis.
 */
public final class MipRenderer implements AutoCloseable {
    private final NativeHandle handle;
    private volatile MedicalVolume volume;
    private volatile Transformation userTransformation = Transformation.identity();
    private volatile SpinAxis spinAxis = SpinAxis.HEAD_FOOT;

    public MipRenderer() {
        NativeLibrary.load();
        handle = new NativeHandle("MipRenderer", nativeCreate(), MipRenderer::release);
    }

    /**
     * The viewport: its corner and size in pixels. Images are sized and placed for it. Setting the
     * viewport it already has changes nothing.
     *
     * @throws IllegalArgumentException for a negative size
     */
    public void setViewport(int x, int y, int width, int height) {
        if (width < 0 || height < 0) {
            throw new IllegalArgumentException("viewport size must not be negative, not " + width + " x " + height);
        }
        handle.callExclusive(address -> {
            nativeSetViewport(address, x, y, width, height);
            return null;
        });
    }

    /**
     * The volume to draw, or null for none. The camera is fitted to the volume and the viewport.
     *
     * @throws IllegalStateException when the volume is closed
     */
    public void setVolume(MedicalVolume volume) {
        if (volume == null) {
            handle.callExclusive(address -> {
                nativeSetVolume(address, 0L);
                this.volume = null;
                return null;
            });
            return;
        }
        volume.handle().call(volumeAddress -> handle.callExclusive(address -> {
            nativeSetVolume(address, volumeAddress);
            this.volume = volume;
            return null;
        }));
    }

    /** The volume being drawn, or null. */
    public MedicalVolume getVolume() {
        return volume;
    }

    /**
     * The patient axis to turn the volume about. Setting the axis it already has changes nothing.
     *
     * @throws IllegalArgumentException when the volume cannot be laid out for it (the grid that
     *     would hold it resampled is too large); nothing changes
     * @throws OutOfMemoryError when native memory for the copy runs out; nothing changes
     */
    public void setSpinAxis(SpinAxis axis) {
        Objects.requireNonNull(axis, "axis");
        handle.callExclusive(address -> {
            nativeSetSpinAxis(address, axis.label());
            spinAxis = axis;
            return null;
        });
    }

    public SpinAxis getSpinAxis() {
        return spinAxis;
    }

    /**
     * The zoom ({@link #setZoom}) at which the whole turn fits the viewport, so that no angle is
     * cropped: the view a viewer starts from. 1 without a volume.
     */
    public double getFittingZoom() {
        return handle.call(MipRenderer::nativeGetFittingZoom);
    }

    /**
     * The vertical flipping that shows the volume upright: the head at the top for the head-foot
     * axis, the anterior side for anterior-posterior, the patient's right for left-right (the
     * renderer's rows start at the lowest slice of the volume as it is drawn). True without a
     * volume.
     */
    public boolean getUprightFlipping() {
        return handle.call(MipRenderer::nativeGetUprightFlipping);
    }

    /**
     * The view's turn about the slice axis in degrees, rounded half up to a whole degree.
     *
     * @throws IllegalArgumentException for an angle that is not finite
     */
    public void setAngularPosition(double degrees) {
        handle.run(address -> nativeSetAngularPosition(address, degrees));
    }

    /** The angle last set, as it was passed. */
    public double getAngularPosition() {
        return handle.call(MipRenderer::nativeGetAngularPosition);
    }

    /**
     * Zoom factor of the view, kept within [0.25, 4]; above 1 shows the volume smaller.
     *
     * @throws IllegalArgumentException for a factor that is not finite
     */
    public void setZoom(double zoom) {
        handle.run(address -> nativeSetZoom(address, zoom));
    }

    public double getZoom() {
        return handle.call(MipRenderer::nativeGetZoom);
    }

    /**
     * Moves the image by (dx, dy) viewport pixels, on top of earlier pans.
     *
     * @throws IllegalArgumentException when the total would leave the int range
     */
    public void pan(int dx, int dy) {
        handle.run(address -> nativePan(address, dx, dy));
    }

    /** The total pan (x, y) in viewport pixels. */
    public int[] getPan() {
        return handle.call(MipRenderer::nativeGetPan);
    }

    /** Shows the image upside down (slice 0 at the other edge). */
    public void setVerticalFlipping(boolean flip) {
        handle.run(address -> nativeSetVerticalFlipping(address, flip));
    }

    public boolean isVerticalFlipping() {
        return handle.call(MipRenderer::nativeIsVerticalFlipping);
    }

    /**
     * Moves the drawn volume by an affine transformation of its centred box (see
     * {@link Transformation}): its translation moves the volume, its rotation turns it about its
     * centre. Scaling, shear and mirroring in the matrix are not drawn.
     *
     * <p>The renderer projects volumes only as they turn about their slice axis, so a
     * transformation that rotates (by more than 0.001 degrees about any axis) is drawn by
     * resampling the volume, trilinearly, onto an axis-aligned grid just large enough to hold
     * it turned, at steps no coarser than its voxels. That costs a pass over the new grid and
     * its memory, which the renderer keeps (up to twice the volume's for a turn of 45 degrees
     * about the slice axis, more for turns that tilt it), plus a passing copy of the volume; the
     * new grid's values are quantised to 16 bits per slice. Space outside the volume reads as its
     * lowest value. The view then starts afresh, fitted to the turned volume, as for a new volume, and
     * keeps the angle, zoom, pan and flipping. Changing only the translation of the same
     * rotation, or setting a transformation that does not rotate while none that rotates is in
     * force, keeps the view and its projections. Picks and screen points stay in the indices of
     * the caller's volume.
     *
     * @throws IllegalArgumentException for a matrix with a singular linear part, or when the
     *     turned volume would be too large for a volume; nothing changes
     * @throws OutOfMemoryError when native memory for the turned volume runs out; nothing changes
     */
    public void setUserTransformation(Transformation t) {
        Objects.requireNonNull(t, "transformation");
        handle.callExclusive(address -> {
            nativeSetUserTransformation(address, t.matrixView());
            userTransformation = t;
            return null;
        });
    }

    public Transformation getUserTransformation() {
        return userTransformation;
    }

    /**
     * Renders the MIP at the current angle, zoom and pan.
     *
     * @return a new image, or null without a volume or with a viewport of no area
     */
    public RenderedImage render() {
        final int[] geometry = new int[4];
        final double[] volumeColumns = new double[2];
        final float[] pixels = handle.call(address -> nativeRender(address, geometry, volumeColumns));
        return pixels == null ? null
            : new RenderedImage(geometry[0], geometry[1], geometry[2], geometry[3], pixels, volumeColumns[0],
                                volumeColumns[1]);
    }

    /**
     * The voxel that viewport point (x, y) of the last rendered image shows: the brightest along
     * its ray (the farthest among equal maxima), in the caller's volume, with its patient position.
     *
     * @return the voxel, or null when the ray meets no voxel or nothing has been rendered since
     *     the volume or the viewport was set
     */
    public VoxelPick pick(double x, double y) {
        final double[] p = handle.call(address -> nativePick(address, x, y));
        return p == null ? null : new VoxelPick((int) p[0], (int) p[1], (int) p[2], (int) p[3], p[4], p[5], p[6], p[7]);
    }

    /** The window measured over the turn of the drawn volume ({@link ColourMap#automatic(MipRenderer)}), or null. */
    double[] automaticWindow() {
        return handle.call(MipRenderer::nativeAutomaticWindow);
    }

    /**
     * Where voxel index (i, j, k) shows on the last rendered image, mirrored, flipped, panned and
     * moved as the image is.
     *
     * @return the point, or null when nothing has been rendered since the volume or the viewport
     *     was set
     */
    public ScreenPoint screenPoint(double i, double j, double k) {
        final double[] p = handle.call(address -> nativeScreenPoint(address, i, j, k));
        return p == null ? null : new ScreenPoint(p[0], p[1], p[2]);
    }

    /** How many projections the renderer keeps (one per folded whole degree rendered). */
    public int getCachedProjectionCount() {
        return handle.call(MipRenderer::nativeCachedProjectionCount);
    }

    public boolean isClosed() {
        return handle.isClosed();
    }

    /** Frees the native renderer and lets go of the volume; later calls throw IllegalStateException. */
    @Override
    public void close() {
        handle.close();
        volume = null;
    }

    private static native long nativeCreate();
    private static native void release(long address);
    private static native void nativeSetViewport(long address, int x, int y, int width, int height);
    private static native void nativeSetVolume(long address, long volumeAddress);
    private static native void nativeSetAngularPosition(long address, double degrees);
    private static native double nativeGetAngularPosition(long address);
    private static native void nativeSetZoom(long address, double zoom);
    private static native double nativeGetZoom(long address);
    private static native void nativePan(long address, int dx, int dy);
    private static native int[] nativeGetPan(long address);
    private static native void nativeSetVerticalFlipping(long address, boolean flip);
    private static native boolean nativeIsVerticalFlipping(long address);
    private static native void nativeSetUserTransformation(long address, double[] rowMajor);
    private static native float[] nativeRender(long address, int[] geometry, double[] volumeColumns);
    private static native double[] nativePick(long address, double x, double y);
    private static native double[] nativeScreenPoint(long address, double i, double j, double k);
    private static native int nativeCachedProjectionCount(long address);
    private static native void nativeSetSpinAxis(long address, String axis);
    private static native double nativeGetFittingZoom(long address);
    private static native boolean nativeGetUprightFlipping(long address);
    private static native double[] nativeAutomaticWindow(long address);
}
