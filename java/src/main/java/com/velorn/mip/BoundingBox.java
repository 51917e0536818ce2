package com.velorn.mip;

import java.util.Arrays;
import java.util.Objects;

/**
 * An oriented box in patient coordinates (millimetres), as a volume's grid occupies it: three
 * axis directions, the full edge length along each, and an origin that is the centre of the
 * first voxel, not a corner. A grid of n voxels along an axis of edge length e has voxels e / n
 * apart, the first at the origin, so the box reaches half a voxel beyond the first and last
 * voxel centres. Immutable.
 */
public final class BoundingBox {
    private final double[] origin;
    private final double[][] axes;
    private final double[] extents;

    private BoundingBox(double[] origin, double[][] axes, double[] extents) {
        this.origin = origin;
        this.axes = axes;
        this.extents = extents;
    }

    /**
     * A box from its first voxel's centre, its three axis directions (normalised when used) and
     * its edge lengths along them; each a finite array of 3 (copied). Whether the axes span space
     * and the edge lengths are positive is checked where the box is used.
     *
     * @throws IllegalArgumentException for an array that is not 3 finite values
     */
    public static BoundingBox of(double[] origin, double[] xAxis, double[] yAxis, double[] zAxis, double[] extents) {
        return new BoundingBox(checked(origin, "origin"),
                               new double[][] {checked(xAxis, "x axis"), checked(yAxis, "y axis"),
                                               checked(zAxis, "z axis")},
                               checked(extents, "extents"));
    }

    /** A box along the patient axes x, y and z. */
    public static BoundingBox axisAligned(double[] origin, double[] extents) {
        return of(origin, new double[] {1, 0, 0}, new double[] {0, 1, 0}, new double[] {0, 0, 1}, extents);
    }

    /** The centre of the first voxel. */
    public double[] getOrigin() { return origin.clone(); }
    /** Axis 0, 1 or 2 (x, y, z of the box). */
    public double[] getAxis(int axis) { return axes[Objects.checkIndex(axis, 3)].clone(); }
    /** Edge lengths along the three axes. */
    public double[] getExtents() { return extents.clone(); }

    /** Origin (3), the three axes (3 each), extents (3), for the native side. */
    double[] flat() {
        final double[] flat = new double[15];
        System.arraycopy(origin, 0, flat, 0, 3);
        for (int a = 0; a < 3; ++a) System.arraycopy(axes[a], 0, flat, 3 + 3 * a, 3);
        System.arraycopy(extents, 0, flat, 12, 3);
        return flat;
    }

    private static double[] checked(double[] v, String what) {
        Objects.requireNonNull(v, what);
        if (v.length != 3 || !Double.isFinite(v[0]) || !Double.isFinite(v[1]) || !Double.isFinite(v[2])) {
            throw new IllegalArgumentException("the box's " + what + " must be 3 finite values, not " + Arrays.toString(v));
        }
        return v.clone();
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof BoundingBox b && Arrays.equals(origin, b.origin) && Arrays.deepEquals(axes, b.axes)
            && Arrays.equals(extents, b.extents);
    }

    @Override
    public int hashCode() {
        return Objects.hash(Arrays.hashCode(origin), Arrays.deepHashCode(axes), Arrays.hashCode(extents));
    }

    @Override
    public String toString() {
        return "BoundingBox[origin=" + Arrays.toString(origin) + ", axes=" + Arrays.deepToString(axes) + ", extents="
            + Arrays.toString(extents) + "]";
    }
}
