package com.velorn.mip;

import java.util.Objects;

/**
 * Resamples a volume through an affine transformation, trilinearly, in the source's physical
 * (rescaled) units. Each voxel of the new volume takes the source's value at the point the
 * transformation maps it to, or 0.0 where that point lies more than half a voxel outside the
 * source. Each slice of the new volume is then quantised on its own: its lowest value becomes
 * stored value 0 and its highest 65535, with a rescale pair that gives the values back to within
 * half a step. Volumes are immutable, so both forms return a new volume, which the caller closes.
 *
 * <p>The transformation maps points of the grid being filled to points of the source, each in
 * that volume's physical coordinates: {@code index * spacing - origin} along each of its axes
 * (for a volume without an explicit index-to-patient matrix, and for the new grid of
 * {@link #resample(MedicalVolume, BoundingBox, int, int, int, Transformation)} along the patient
 * axes, these are patient coordinates). To move a volume by T, resample through
 * {@code T.inverse()}.
 *
 * <p>Both run on the calling thread and may run on several threads at once.
 */
public final class Resampler {
    private Resampler() {}

    /**
     * A new volume of nx x ny x nz voxels over box (spacing: the box's edge lengths divided by
     * the voxel counts; the first voxel at the box's origin; index-to-patient matrix along the
     * box's axes), with the source's modality.
     *
     * @throws IllegalArgumentException for a dimension below 1, a box whose edge lengths are not
     *     positive or whose axes are zero or parallel, a transformation with a singular linear
     *     part, or more voxels than a volume can address
     * @throws OutOfMemoryError when native memory runs out
     */
    public static MedicalVolume resample(MedicalVolume source, BoundingBox box, int nx, int ny, int nz,
                                         Transformation transformation) {
        Objects.requireNonNull(source, "source");
        Objects.requireNonNull(box, "box");
        Objects.requireNonNull(transformation, "transformation");
        if (nx < 1 || ny < 1 || nz < 1) {
            throw new IllegalArgumentException("the new volume's dimensions must be at least 1, not " + nx + " x " + ny
                                               + " x " + nz);
        }
        final double[] flatBox = box.flat();
        final double[] matrix = transformation.matrixView();
        return new MedicalVolume(source.handle().call(
            address -> nativeResampleOntoBox(address, flatBox, nx, ny, nz, matrix)));
    }

    /**
     * A copy of grid (its dimensions, spacing, origin, index-to-patient matrix and modality) with
     * every voxel and rescale pair resampled from source. grid may be source itself.
     *
     * @throws IllegalArgumentException for a transformation with a singular linear part
     * @throws OutOfMemoryError when native memory runs out
     */
    public static MedicalVolume resample(MedicalVolume source, MedicalVolume grid, Transformation transformation) {
        Objects.requireNonNull(source, "source");
        Objects.requireNonNull(grid, "grid");
        Objects.requireNonNull(transformation, "transformation");
        final double[] matrix = transformation.matrixView();
        return new MedicalVolume(source.handle().call(
            sourceAddress -> grid.handle().call(
                gridAddress -> nativeResampleOntoGrid(sourceAddress, gridAddress, matrix))));
    }

    private static native long nativeResampleOntoBox(long source, double[] box, int nx, int ny, int nz,
                                                     double[] matrix);
    private static native long nativeResampleOntoGrid(long source, long grid, double[] matrix);
}
