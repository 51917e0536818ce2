package com.velorn.mip;

import java.util.Arrays;
import java.util.Objects;

/**
 * What a {@link MipRenderer} projects, as one immutable value: the mode, the slab (a thickness and
 * an offset in millimetres, or none), the crop box in the voxel indices of the volume as the
 * caller gave it (inclusive, {i0, j0, k0, i1, j1, k1}, or none) and the sampling. The renderer
 * takes and gives it whole ({@link MipRenderer#setProjectionSettings}), as the native library's
 * GxProjectionSettings; it checks and clips what it is given.
 */
public final class ProjectionSettings {
    private final ProjectionMode mode;
    private final ProjectionSampling sampling;
    /** 0 for the whole depth. */
    private final double slabThickness;
    private final double slabOffset;
    /** {i0, j0, k0, i1, j1, k1}, or null for the whole volume. */
    private final int[] cropBox;
    /** MIDA: -1 to 1. */
    private final double midaGamma;
    /** MIDA: the opacity ramp's window in physical units; a width of 0 for the volume's whole range. */
    private final double midaWindowCentre;
    private final double midaWindowWidth;
    /** LOCAL_MAXIMUM: physical units. */
    private final double lmipThreshold;

    private ProjectionSettings(ProjectionMode mode, ProjectionSampling sampling, double slabThickness, double slabOffset,
                               int[] cropBox, double midaGamma, double midaWindowCentre, double midaWindowWidth,
                               double lmipThreshold) {
        this.mode = Objects.requireNonNull(mode, "mode");
        this.sampling = Objects.requireNonNull(sampling, "sampling");
        this.slabThickness = slabThickness;
        this.slabOffset = slabThickness == 0 ? 0 : slabOffset;
        this.cropBox = cropBox == null ? null : cropBox.clone();
        this.midaGamma = midaGamma;
        this.midaWindowCentre = midaWindowWidth > 0 ? midaWindowCentre : 0;
        this.midaWindowWidth = midaWindowWidth;
        this.lmipThreshold = lmipThreshold;
    }

    /** As the native library makes it: the ordinals of the mode and the sampling. */
    private ProjectionSettings(int mode, int sampling, double slabThickness, double slabOffset, int[] cropBox,
                               double midaGamma, double midaWindowCentre, double midaWindowWidth, double lmipThreshold) {
        this(ProjectionMode.values()[mode], ProjectionSampling.values()[sampling], slabThickness, slabOffset, cropBox,
             midaGamma, midaWindowCentre, midaWindowWidth, lmipThreshold);
    }

    /**
     * The maximum over the whole depth of the whole volume, sampled by nearest column; MIDA's
     * gamma 0 over the volume's whole range, the local maximum's threshold 0.
     */
    public static ProjectionSettings defaults() {
        return new ProjectionSettings(ProjectionMode.MAXIMUM, ProjectionSampling.NEAREST_COLUMN, 0, 0, null, 0, 0, 0, 0);
    }

    /** These settings' mode parameters with the rest given. */
    private ProjectionSettings carrying(ProjectionMode m, ProjectionSampling s, double thickness, double offset, int[] box) {
        return new ProjectionSettings(m, s, thickness, offset, box, midaGamma, midaWindowCentre, midaWindowWidth,
                                      lmipThreshold);
    }

    public ProjectionMode mode() { return mode; }
    public ProjectionSampling sampling() { return sampling; }
    /** The slab as {thickness, offset} in millimetres, or null for the whole depth. */
    public double[] slab() { return slabThickness == 0 ? null : new double[] {slabThickness, slabOffset}; }
    /** The crop box as {i0, j0, k0, i1, j1, k1}, or null for the whole volume. */
    public int[] cropBox() { return cropBox == null ? null : cropBox.clone(); }
    /** MIDA's gamma: -1 (front-to-back compositing) through 0 (MIDA) to 1 (the MIP). */
    public double midaGamma() { return midaGamma; }
    /** The value in physical units above which {@link ProjectionMode#LOCAL_MAXIMUM}'s first local maximum counts. */
    public double lmipThreshold() { return lmipThreshold; }

    public ProjectionSettings withMode(ProjectionMode m) {
        return carrying(m, sampling, slabThickness, slabOffset, cropBox);
    }

    public ProjectionSettings withSampling(ProjectionSampling s) {
        return carrying(mode, s, slabThickness, slabOffset, cropBox);
    }

    /**
     * MIDA's gamma, kept whatever the mode and used in {@link ProjectionMode#MIDA}.
     *
     * @throws IllegalArgumentException for a gamma that is not a finite number from -1 to 1
     */
    public ProjectionSettings withMidaGamma(double gamma) {
        if (!(gamma >= -1 && gamma <= 1)) {
            throw new IllegalArgumentException("MIDA's gamma lies from -1 (compositing) through 0 (MIDA) to 1 (MIP), not "
                                               + gamma);
        }
        return new ProjectionSettings(mode, sampling, slabThickness, slabOffset, cropBox, gamma, midaWindowCentre,
                                      midaWindowWidth, lmipThreshold);
    }

    /**
     * MIDA's opacity ramp over the window centre, width in physical units (0 below it, 1 above);
     * a width of 0 (the default) ramps over the volume's whole range.
     *
     * @throws IllegalArgumentException for a centre that is not finite or a width that is not
     *     finite or is negative
     */
    public ProjectionSettings withMidaWindow(double centre, double width) {
        if (!Double.isFinite(centre) || !(width >= 0) || !Double.isFinite(width)) {
            throw new IllegalArgumentException("MIDA's window is a finite centre and a finite width of 0 or more, not "
                                               + centre + " and " + width);
        }
        return new ProjectionSettings(mode, sampling, slabThickness, slabOffset, cropBox, midaGamma, centre, width,
                                      lmipThreshold);
    }

    /** MIDA's window as {centre, width}, or null for the volume's whole range. */
    public double[] midaWindow() { return midaWindowWidth > 0 ? new double[] {midaWindowCentre, midaWindowWidth} : null; }

    /**
     * The local maximum's threshold in physical units, kept whatever the mode and used in
     * {@link ProjectionMode#LOCAL_MAXIMUM}.
     *
     * @throws IllegalArgumentException for a threshold that is not finite
     */
    public ProjectionSettings withLmipThreshold(double threshold) {
        if (!Double.isFinite(threshold)) {
            throw new IllegalArgumentException("the local maximum's threshold must be a finite value, not " + threshold);
        }
        return new ProjectionSettings(mode, sampling, slabThickness, slabOffset, cropBox, midaGamma, midaWindowCentre,
                                      midaWindowWidth, threshold);
    }

    /**
     * A slab thickness millimetres thick, its centre offset millimetres away from the viewer.
     *
     * @throws IllegalArgumentException for a thickness that is not positive and finite or an
     *     offset that is not finite (a thickness of 0 would be no slab)
     */
    public ProjectionSettings withSlab(double thickness, double offset) {
        if (!(thickness > 0) || !Double.isFinite(thickness) || !Double.isFinite(offset)) {
            throw new IllegalArgumentException("a slab is a positive finite thickness with a finite offset, not "
                                               + thickness + " mm at " + offset + " mm");
        }
        return carrying(mode, sampling, thickness, offset, cropBox);
    }

    public ProjectionSettings withoutSlab() {
        return carrying(mode, sampling, 0, 0, cropBox);
    }

    /** The box of voxel indices (i0, j0, k0) to (i1, j1, k1), inclusive; the renderer clips it. */
    public ProjectionSettings withCropBox(int i0, int j0, int k0, int i1, int j1, int k1) {
        return carrying(mode, sampling, slabThickness, slabOffset, new int[] {i0, j0, k0, i1, j1, k1});
    }

    public ProjectionSettings withoutCropBox() {
        return carrying(mode, sampling, slabThickness, slabOffset, null);
    }

    int modeOrdinal() { return mode.ordinal(); }
    int samplingOrdinal() { return sampling.ordinal(); }

    @Override
    public boolean equals(Object other) {
        return other instanceof ProjectionSettings o && mode == o.mode && sampling == o.sampling
            && slabThickness == o.slabThickness && slabOffset == o.slabOffset && Arrays.equals(cropBox, o.cropBox)
            && Double.compare(midaGamma, o.midaGamma) == 0 && Double.compare(midaWindowCentre, o.midaWindowCentre) == 0
            && Double.compare(midaWindowWidth, o.midaWindowWidth) == 0
            && Double.compare(lmipThreshold, o.lmipThreshold) == 0;
    }

    @Override
    public int hashCode() {
        return Objects.hash(mode, sampling, slabThickness, slabOffset, Arrays.hashCode(cropBox), midaGamma, midaWindowCentre, midaWindowWidth, lmipThreshold);
    }

    @Override
    public String toString() {
        return "ProjectionSettings[" + mode + ", " + sampling + ", slab "
            + (slabThickness == 0 ? "none" : slabThickness + " mm at " + slabOffset + " mm") + ", crop box "
            + (cropBox == null ? "none" : Arrays.toString(cropBox))
            + (mode == ProjectionMode.MIDA ? ", gamma " + midaGamma
                   + (midaWindowWidth > 0 ? ", window " + midaWindowCentre + " / " + midaWindowWidth : "") : "")
            + (mode == ProjectionMode.LOCAL_MAXIMUM ? ", threshold " + lmipThreshold : "") + "]";
    }
}
