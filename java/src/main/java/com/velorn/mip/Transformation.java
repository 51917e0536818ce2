package com.velorn.mip;

import java.util.Arrays;
import java.util.Objects;

/**
 * An affine transformation of physical space as a 4 x 4 matrix for column vectors
 * ({@code p' = M p}), stored row-major: element (r, c) is at {@code 4 * r + c}, the translation is
 * column 3 and the last row is 0 0 0 1. Immutable.
 *
 * <p>As a renderer's user transformation it carries the volume's centred box into the world the
 * renderer shows: a translation by (x, y, z) moves the drawn volume by that many millimetres,
 * x across the screen at angle 0, z along the slice axis, y towards the viewer; a rotation turns
 * the volume about its centre (see {@link MipRenderer#setUserTransformation}).
 *
 * <p>For a {@link Resampler} it goes the other way: it maps each point of the grid being filled
 * to the point of the source volume that the grid takes its value from.
 */
public final class Transformation {
    private static final Transformation IDENTITY = new Transformation(new double[] {
        1, 0, 0, 0,
        0, 1, 0, 0,
        0, 0, 1, 0,
        0, 0, 0, 1});

    private final double[] matrix;

    private Transformation(double[] matrix) {
        this.matrix = matrix;
    }

    public static Transformation identity() {
        return IDENTITY;
    }

    public static Transformation translation(double x, double y, double z) {
        return ofMatrix(new double[] {
            1, 0, 0, x,
            0, 1, 0, y,
            0, 0, 1, z,
            0, 0, 0, 1});
    }

    /**
     * A rotation about the origin (for a user transformation: about the volume's centre) by rx
     * degrees about the x axis, then ry about the y axis, then rz about the z axis (fixed axes),
     * each counter-clockwise seen from the positive end of its axis: {@code rotation(0, 0, 90)}
     * takes x to y. Its matrix is Rz Ry Rx.
     *
     * @throws IllegalArgumentException for an angle that is not finite
     */
    public static Transformation rotation(double rx, double ry, double rz) {
        if (!Double.isFinite(rx) || !Double.isFinite(ry) || !Double.isFinite(rz)) {
            throw new IllegalArgumentException("rotation angles must be finite, not (" + rx + ", " + ry + ", " + rz + ")");
        }
        final double cx = Math.cos(Math.toRadians(rx)), sx = Math.sin(Math.toRadians(rx));
        final double cy = Math.cos(Math.toRadians(ry)), sy = Math.sin(Math.toRadians(ry));
        final double cz = Math.cos(Math.toRadians(rz)), sz = Math.sin(Math.toRadians(rz));
        return new Transformation(new double[] {
            cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx, 0,
            sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx, 0,
            -sy, cy * sx, cy * cx, 0,
            0, 0, 0, 1});
    }

    /** This transformation first, then next: the matrix {@code next * this}. */
    public Transformation followedBy(Transformation next) {
        Objects.requireNonNull(next, "next");
        final double[] a = next.matrix;
        final double[] b = matrix;
        final double[] product = new double[16];
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0.0;
                for (int k = 0; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + c];
                product[4 * r + c] = sum;
            }
        }
        return ofMatrix(product);
    }

    /**
     * The transformation that undoes this one.
     *
     * @throws IllegalArgumentException when the matrix is singular
     */
    public Transformation inverse() {
        final double[] m = matrix;
        // The inverse of the linear part from its cofactors; the translation follows from it.
        final double c00 = m[5] * m[10] - m[6] * m[9], c01 = m[6] * m[8] - m[4] * m[10], c02 = m[4] * m[9] - m[5] * m[8];
        final double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
        if (!(Math.abs(det) > 0.0) || !Double.isFinite(1.0 / det)) {
            throw new IllegalArgumentException("a singular transformation has no inverse: " + this);
        }
        final double[] inv = new double[16];
        inv[0] = c00 / det;
        inv[1] = (m[2] * m[9] - m[1] * m[10]) / det;
        inv[2] = (m[1] * m[6] - m[2] * m[5]) / det;
        inv[4] = c01 / det;
        inv[5] = (m[0] * m[10] - m[2] * m[8]) / det;
        inv[6] = (m[2] * m[4] - m[0] * m[6]) / det;
        inv[8] = c02 / det;
        inv[9] = (m[1] * m[8] - m[0] * m[9]) / det;
        inv[10] = (m[0] * m[5] - m[1] * m[4]) / det;
        for (int r = 0; r < 3; ++r) {
            inv[4 * r + 3] = -(inv[4 * r] * m[3] + inv[4 * r + 1] * m[7] + inv[4 * r + 2] * m[11]);
        }
        inv[15] = 1.0;
        return ofMatrix(inv);
    }

    /**
     * A transformation from its matrix (row-major, copied).
     *
     * @throws IllegalArgumentException unless it has 16 finite elements and the last row 0 0 0 1
     */
    public static Transformation ofMatrix(double[] rowMajor) {
        Objects.requireNonNull(rowMajor, "matrix");
        if (rowMajor.length != 16) {
            throw new IllegalArgumentException("an affine matrix needs 16 elements, not " + rowMajor.length);
        }
        for (double m : rowMajor) {
            if (!Double.isFinite(m)) {
                throw new IllegalArgumentException("an affine matrix must be finite: " + Arrays.toString(rowMajor));
            }
        }
        if (rowMajor[12] != 0.0 || rowMajor[13] != 0.0 || rowMajor[14] != 0.0 || rowMajor[15] != 1.0) {
            throw new IllegalArgumentException("an affine matrix has the last row 0 0 0 1: " + Arrays.toString(rowMajor));
        }
        return new Transformation(rowMajor.clone());
    }

    /** The matrix, row-major (a copy). */
    public double[] getMatrix() {
        return matrix.clone();
    }

    /** The translation, column 3. */
    public double[] getTranslation() {
        return new double[] {matrix[3], matrix[7], matrix[11]};
    }

    double[] matrixView() {
        return matrix;
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof Transformation && Arrays.equals(matrix, ((Transformation) other).matrix);
    }

    @Override
    public int hashCode() {
        return Arrays.hashCode(matrix);
    }

    @Override
    public String toString() {
        return "Transformation" + Arrays.toString(matrix);
    }
}
