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
 * x across the screen at angle 0, z along the slice axis, y towards the viewer.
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
