package com.velorn.mip;

import java.util.Arrays;
import java.util.Objects;
import java.util.function.UnaryOperator;

/**
 * Renders projections of a {@link MedicalVolume} as it turns about a patient axis
 * ({@link SpinAxis}, head-foot unless {@link #setSpinAxis} says otherwise), fitted into a
 * viewport, and maps between the viewport and the volume's voxels. The projection is the
 * maximum-intensity projection unless {@link #setProjectionMode} asks for the minimum or the
 * average, over the whole depth or a slab ({@link #setSlab}), of the whole volume or a crop box
 * ({@link #setCropBox}); without slab or crop box the maximum is the library's MIP pixel for
 * pixel.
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
 * the fit into the viewport; angles a and a + 180 share one projection (except with a slab off the
 * axis). {@link #projectAngles} makes the projections of many angles together, far faster than
 * one render each; {@link #projectAnglesInBackground} does so beside the thread that renders.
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
 * until it is given another volume or is closed itself. It is the native library's study view
 * (GxStudyView), which keeps every setting for the volumes, axes and viewports to come: another
 * volume, spin axis or rotation starts a fresh view, whose cached projections are dropped, with the
 * angle, zoom, pan, flipping, user transformation, mode, slab and sampling kept; another viewport
 * refits the view and keeps its projections. Projections sample by nearest column unless
 * {@link #setSampling} says otherwise.
 */
public final class MipRenderer implements AutoCloseable {
    private final NativeHandle handle;
    private volatile MedicalVolume volume;
    private volatile Transformation userTransformation = Transformation.identity();
    private volatile SpinAxis spinAxis = SpinAxis.HEAD_FOOT;
    /** Held around the changes of one part of the projection settings, which read them first. */
    private final Object settingsLock = new Object();

    public MipRenderer() {
        NativeLibrary.load();
        handle = new NativeHandle("MipRenderer", nativeCreate(), MipRenderer::release);
    }

    /**
     * The viewport: its corner and size in pixels. Images are sized and placed for it. Setting the
     * viewport it already has changes nothing.
     *
     * @throws IllegalArgumentException for a negative size or a side beyond 16384 pixels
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
     * The view's turn about the slice axis in degrees, rounded half up to a whole degree. Views
     * repeat every turn: 450 shows what 90 shows and -90 what 270 shows, with the same
     * projections, so that turning on and on never needs more than 180 of them.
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

    /** The magnifications {@link #setMagnification} takes, as the native library's study view. */
    public static final double SMALLEST_MAGNIFICATION = 0.25;
    public static final double LARGEST_MAGNIFICATION = 4.0;

    /**
     * The zoom as viewers count it: 1 fits the whole turn into the viewport ({@link
     * #getFittingZoom}), above 1 magnifies. Kept as a magnification, refitted to a new volume,
     * spin axis or viewport, until {@link #setZoom} sets the zoom factor itself; where the zoom
     * factor's range stops short of it, {@link #getMagnification} says what is shown.
     *
     * @throws IllegalArgumentException for a magnification outside [{@value #SMALLEST_MAGNIFICATION},
     *     {@value #LARGEST_MAGNIFICATION}]
     */
    public void setMagnification(double magnification) {
        handle.run(address -> nativeSetMagnification(address, magnification));
    }

    /** The magnification shown: 1 when the whole turn fits the viewport. */
    public double getMagnification() {
        return handle.call(MipRenderer::nativeGetMagnification);
    }

    /**
     * Shows the picture upside down from the upright one ({@link #getUprightFlipping}), and keeps
     * it so for a new volume or spin axis, until {@link #setVerticalFlipping} sets the flipping
     * itself.
     */
    public void setFlipped(boolean flipped) {
        handle.run(address -> nativeSetFlipped(address, flipped));
    }

    /** Whether the picture is upside down from the upright one. */
    public boolean isFlipped() {
        return handle.call(MipRenderer::nativeIsFlipped);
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
     * What each projection shows, as one value: the mode, the slab, the crop box and the sampling
     * ({@link ProjectionSettings}); the setters below change one part of it. A value that makes
     * other projections drops the cached ones; the crop box is clipped to the volume, and one that
     * holds all of it is none. Mode, slab and sampling stay with a new volume, spin axis or
     * viewport; the crop box stays with a new spin axis, viewport or user transformation and goes
     * with a new volume.
     *
     * @throws IllegalArgumentException for a slab offset that is not finite, or a crop box that is
     *     empty (a last index below its first), holds no voxel of the volume, or comes without a
     *     volume; nothing changes
     */
    public void setProjectionSettings(ProjectionSettings settings) {
        Objects.requireNonNull(settings, "settings");
        synchronized (settingsLock) {
            handle.run(address -> nativeSetProjectionSettings(address, settings));
        }
    }

    public ProjectionSettings getProjectionSettings() {
        return handle.call(MipRenderer::nativeGetProjectionSettings);
    }

    /** Changes one part of the settings, atomically with respect to the other setters. */
    private void changeSettings(UnaryOperator<ProjectionSettings> change) {
        synchronized (settingsLock) {
            setProjectionSettings(change.apply(getProjectionSettings()));
        }
    }

    /**
     * What each pixel shows along its ray: the maximum (the default), the minimum, the mean, or
     * read front to back MIDA, the first local maximum, or the maximum with its depth
     * ({@link ProjectionMode}). Another mode drops the cached projections.
     */
    public void setProjectionMode(ProjectionMode mode) {
        Objects.requireNonNull(mode, "mode");
        changeSettings(s -> s.withMode(mode));
    }

    public ProjectionMode getProjectionMode() {
        return getProjectionSettings().mode();
    }

    /**
     * How each slice's voxels are gathered into the projection's columns: by nearest column (the
     * renderer's default, the library's original path, whose oblique views show fine stripes) or
     * linearly between neighbouring voxels (the viewer's and the vlmip tool's default). Another
     * sampling drops the cached projections.
     */
    public void setSampling(ProjectionSampling sampling) {
        Objects.requireNonNull(sampling, "sampling");
        changeSettings(s -> s.withSampling(sampling));
    }

    public ProjectionSampling getSampling() {
        return getProjectionSettings().sampling();
    }

    /**
     * Limits each ray to a slab {@code thickness} millimetres thick along the viewing direction,
     * centred on the plane through the spin axis moved {@code offset} millimetres away from the
     * viewer (negative: towards the viewer). Voxels count by whole columns: a column counts when
     * the depth of its centre, at the middle slice, lies within half the thickness of the centre
     * plane, so a slab thinner than the voxels can leave rays without a voxel. Views from 180
     * degrees on mirror the earlier view for a centred slab; with an offset they are projected
     * on their own (the offset lies on the other side of the axis seen from behind). Another slab
     * drops the cached projections; the slab stays with a new volume, spin axis or viewport.
     *
     * @throws IllegalArgumentException for a thickness that is not positive and finite or an
     *     offset that is not finite; nothing changes
     */
    public void setSlab(double thickness, double offset) {
        changeSettings(s -> s.withSlab(thickness, offset));
    }

    /** The whole depth again. */
    public void clearSlab() {
        changeSettings(ProjectionSettings::withoutSlab);
    }

    /** The slab as {thickness, offset} in millimetres, or null without one. */
    public double[] getSlab() {
        return getProjectionSettings().slab();
    }

    /**
     * Ignores the voxels outside the box of voxel indices (i0, j0, k0) to (i1, j1, k1) of the
     * volume as the caller gave it, inclusive on every axis and clipped to the volume, without
     * copying it; picks and screen points keep the volume's indices. A box that holds the whole
     * volume is no crop box. The box stays with a new spin axis, viewport or user transformation
     * and goes with a new volume. A volume drawn resampled (a grid tilted off the patient axes, or
     * turned by a rotating user transformation) is cropped to the smallest box of its own grid
     * that holds the box. Another box drops the cached projections.
     *
     * @throws IllegalArgumentException without a volume, or for a box that is empty (a last
     *     index below its first) or holds no voxel of the volume; nothing changes
     */
    public void setCropBox(int i0, int j0, int k0, int i1, int j1, int k1) {
        changeSettings(s -> s.withCropBox(i0, j0, k0, i1, j1, k1));
    }

    /** The whole volume again. */
    public void clearCropBox() {
        changeSettings(ProjectionSettings::withoutCropBox);
    }

    /** The crop box as {i0, j0, k0, i1, j1, k1}, clipped to the volume, or null without one. */
    public int[] getCropBox() {
        return getProjectionSettings().cropBox();
    }

    /**
     * Projects and keeps the views of these angles (degrees, rounded and folded as
     * {@link #setAngularPosition} does) in the current mode, slab and crop box, in passes that
     * each read a run of slices once for a group of angles: a whole turn, the angles 0 to 179,
     * costs a few reads of the volume instead of 180. The projections are the ones
     * {@link #render} would make at each angle, pixel for pixel. Holds the renderer throughout,
     * so other calls wait; {@link #projectAnglesInBackground} does not.
     *
     * @return how many projections it made (angles already cached, or sharing a projection, make none); 0 without a volume
     * @throws IllegalArgumentException for an angle that is not finite; nothing changes
     */
    public int projectAngles(double... angles) {
        Objects.requireNonNull(angles, "angles");
        final double[] copy = angles.clone();
        return handle.call(address -> nativeProjectAngles(address, copy));
    }

    /**
     * As {@link #projectAngles}, for a thread of the caller's beside the one that renders: the
     * angles are projected on a renderer of their own, set up as this one is when the call
     * starts, without holding this renderer, and handed over (a quick move) in two groups: the
     * first {@value #FIRST_BACKGROUND_GROUP} angles, soon, then the rest, made together since a
     * pass serves many angles at once. Renders meanwhile take what has arrived and project the
     * rest themselves as usual. When the volume, spin axis, rotation, mode, slab, crop box or
     * sampling change during the call, it stops after the group in progress and what it made for
     * the earlier state is dropped (another viewport keeps the projections, and the call goes on). Costs the memory of a group's projections while it runs.
     *
     * @return how many projections it handed over
     * @throws IllegalArgumentException for an angle that is not finite; nothing changes
     * @throws IllegalStateException when the renderer is closed, also while the call runs
     */
    public int projectAnglesInBackground(double... angles) {
        Objects.requireNonNull(angles, "angles");
        final double[] copy = angles.clone();
        for (double angle : copy) {
            if (!Double.isFinite(angle)) {
                throw new IllegalArgumentException("cannot project at angle " + angle
                                                   + ": angular positions must be finite numbers of degrees");
            }
        }
        final long aside = handle.call(MipRenderer::nativeBeginAside);
        if (aside == 0) return 0;
        try {
            int handedOver = 0;
            for (int from = 0; from < copy.length;) {
                final int to = from == 0 ? Math.min(copy.length, FIRST_BACKGROUND_GROUP) : copy.length;
                nativeProjectAside(aside, Arrays.copyOfRange(copy, from, to));
                final int taken = handle.call(address -> nativeAdoptAside(address, aside));
                if (taken < 0) break;
                handedOver += taken;
                from = to;
            }
            return handedOver;
        } finally {
            nativeReleaseAside(aside);
        }
    }

    /**
     * The angles a background projection hands over first. Passes over the volume serve many
     * angles at once, so the rest go in one.
     */
    static final int FIRST_BACKGROUND_GROUP = 15;

    /**
     * Renders the projection at the current angle, zoom and pan.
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
     * {@link ProjectionMode#DEPTH_OF_MAXIMUM}: the picture {@link #render} draws at the current
     * angle with each pixel's depth instead of its value, placed alike: millimetres from the
     * volume's front face at this angle to the nearest voxel holding the pixel's maximum, NaN
     * where the ray meets no voxel that counts.
     *
     * @return a new image, or null without a volume or with a viewport of no area
     * @throws IllegalArgumentException in another mode
     */
    public RenderedImage renderDepth() {
        final int[] geometry = new int[4];
        final float[] pixels = handle.call(address -> nativeRenderDepth(address, geometry));
        return pixels == null ? null
            : new RenderedImage(geometry[0], geometry[1], geometry[2], geometry[3], pixels);
    }

    /**
     * The volume's depth in millimetres at the current angle, from its front face to its back
     * face: the span of {@link #renderDepth}'s values and of the depth colours.
     *
     * @throws IllegalArgumentException without a volume
     */
    public double getDepthExtent() {
        return handle.call(MipRenderer::nativeGetDepthExtent);
    }

    /**
     * {@link ProjectionMode#DEPTH_OF_MAXIMUM}: the viewport's frame at the current angle as the
     * vlmip tool draws it with --mode depth and without annotations: red, green, blue bytes a
     * pixel, row-major, top row first; the maximum through the window (width, level), its hue the
     * depth of its voxel over {@link #getDepthExtent} (red at the front face, through yellow and
     * green, to blue at the back), black where the picture does not reach. Picks then answer for
     * this frame as after {@link #render}.
     *
     * @return the frame, empty without a volume
     * @throws IllegalArgumentException in another mode, or for a width that is not positive and
     *     finite or a level that is not finite
     */
    public byte[] renderDepthFrame(double width, double level) {
        return handle.call(address -> nativeRenderDepthFrame(address, width, level));
    }

    /**
     * The voxel that viewport point (x, y) of the last rendered image shows (the picture at its
     * angle with the settings in force), among the voxels of its ray that count (within the slab
     * and the crop box): the brightest (the farthest among equal maxima) for the maximum, the
     * darkest (the farthest among equal minima) for the minimum, and for the average the voxel
     * where the ray crosses the slab's centre plane (the plane through the spin axis without a
     * slab); in the caller's volume, with its patient position.
     *
     * @return the voxel, or null when the ray meets no voxel or nothing has been rendered since
     *     the volume or the viewport was set
     */
    public VoxelPick pick(double x, double y) {
        final double[] p = handle.call(address -> nativePick(address, x, y));
        return p == null ? null : new VoxelPick((int) p[0], (int) p[1], (int) p[2], (int) p[3], p[4], p[5], p[6], p[7]);
    }

    /**
     * The window measured over the turn of the drawn volume in the mode, slab, crop box and
     * sampling in force ({@link ColourMap#automatic(MipRenderer)}), or null without a volume.
     */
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

    /**
     * The window the volume's file gives (a DICOM series' Window Width and Center), which
     * {@link #chooseWindow} takes where it suits the picture; null for none (the default).
     *
     * @throws IllegalArgumentException for a window that is not finite or has no width
     */
    public void setSeriesWindow(ColourMap window) {
        handle.run(address -> nativeSetSeriesWindow(address, window != null, window == null ? 0 : window.getWidth(),
                                                    window == null ? 0 : window.getLevel()));
    }

    /**
     * The window to draw through as the native library chooses it for every client (the vlmip
     * tool's default): the series' own ({@link #setSeriesWindow}) where it suits the picture, and
     * the window measured over the turn ({@link ColourMap#automatic(MipRenderer)}) where the
     * series' would saturate more than half of what shows the volume, or where there is none.
     *
     * @param width the width of the window chosen
     * @param level its level
     * @param series whether it is the series' own
     * @param note for a person, when the series' window was passed over: both windows and why;
     *     else empty
     */
    public record WindowChoice(double width, double level, boolean series, String note) {
        public ColourMap window() { return new ColourMap(width, level); }
    }

    /**
     * Chooses the window as {@link WindowChoice} says, measured once for the settings in force.
     *
     * @throws IllegalStateException when the renderer has no volume
     */
    public WindowChoice chooseWindow() {
        final WindowChoice choice = handle.call(MipRenderer::nativeChooseWindow);
        if (choice == null) throw new IllegalStateException("the renderer has no volume to choose a window for");
        return choice;
    }

    /**
     * What a viewer writes on the last rendered image: the patient-orientation letters at the
     * middle of the viewport's edges and the scale bar, as the native library measures them for
     * every client (the vlmip tool draws the same on its frames).
     *
     * @return the marks, or null when nothing has been rendered since the volume or the viewport
     *     was set
     */
    public ViewMarks viewMarks() {
        return handle.call(MipRenderer::nativeViewMarks);
    }

    /**
     * How many projections the renderer keeps: one per folded whole degree rendered or projected,
     * and with a slab off the axis one per whole degree.
     */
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
    private static native void nativeSetMagnification(long address, double magnification);
    private static native double nativeGetMagnification(long address);
    private static native void nativeSetFlipped(long address, boolean flipped);
    private static native boolean nativeIsFlipped(long address);
    private static native void nativeSetVerticalFlipping(long address, boolean flip);
    private static native boolean nativeIsVerticalFlipping(long address);
    private static native void nativeSetUserTransformation(long address, double[] rowMajor);
    private static native float[] nativeRender(long address, int[] geometry, double[] volumeColumns);
    private static native double[] nativePick(long address, double x, double y);
    private static native float[] nativeRenderDepth(long address, int[] geometry);
    private static native double nativeGetDepthExtent(long address);
    private static native byte[] nativeRenderDepthFrame(long address, double width, double level);
    private static native double[] nativeScreenPoint(long address, double i, double j, double k);
    private static native int nativeCachedProjectionCount(long address);
    private static native void nativeSetSpinAxis(long address, String axis);
    private static native double nativeGetFittingZoom(long address);
    private static native boolean nativeGetUprightFlipping(long address);
    private static native double[] nativeAutomaticWindow(long address);
    private static native ViewMarks nativeViewMarks(long address);
    private static native void nativeSetSeriesWindow(long address, boolean given, double width, double level);
    private static native WindowChoice nativeChooseWindow(long address);
    private static native void nativeSetProjectionSettings(long address, ProjectionSettings settings);
    private static native ProjectionSettings nativeGetProjectionSettings(long address);
    private static native int nativeProjectAngles(long address, double[] angles);
    private static native long nativeBeginAside(long address);
    private static native int nativeProjectAside(long aside, double[] angles);
    private static native int nativeAdoptAside(long address, long aside);
    private static native void nativeReleaseAside(long aside);
}
