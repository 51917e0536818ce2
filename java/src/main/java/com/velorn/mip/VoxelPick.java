package com.velorn.mip;

/**
 * The voxel a screen point shows: its index in the volume the caller gave the renderer, its
 * stored value, its rescaled value (stored value times the slope plus the intercept of its slice)
 * and its position in patient coordinates (millimetres through the volume's index-to-patient
 * matrix: DICOM LPS for volumes read from files).
 */
public record VoxelPick(int x, int y, int z, int storedValue, double value, double patientX, double patientY,
                        double patientZ) {
    /** The patient position (x, y, z). */
    public double[] patientPosition() {
        return new double[] {patientX, patientY, patientZ};
    }

    @Override
    public String toString() {
        return "voxel (" + x + ", " + y + ", " + z + ") = " + value + " at (" + patientX + ", " + patientY + ", "
            + patientZ + ") mm";
    }
}
