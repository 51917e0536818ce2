package com.velorn.mip;

/**
 * What a {@link MipRenderer} shows along each ray through the volume: the largest value
 * (maximum-intensity projection, the default), the smallest (minimum-intensity projection) or
 * the mean (average-intensity projection).
 */
public enum ProjectionMode {
    /** The brightest voxel that counts; a ray that meets none shows 10 rescaled, as the MIP. */
    MAXIMUM("mip"),
    /** The darkest voxel that counts; a ray that meets none shows the volume's lowest value. */
    MINIMUM("minip"),
    /**
     * The exact mean of the stored values that count, rescaled; a ray that meets none shows the
     * volume's lowest value.
     */
    AVERAGE("aip");

    private final String label;

    ProjectionMode(String label) {
        this.label = label;
    }

    /** "mip", "minip" or "aip", as the vlmip tool's --mode takes it. */
    public String label() {
        return label;
    }

    /**
     * The mode of a label.
     *
     * @throws IllegalArgumentException for any other text, naming the choices
     */
    public static ProjectionMode fromLabel(String label) {
        for (ProjectionMode mode : values()) {
            if (mode.label.equals(label)) return mode;
        }
        throw new IllegalArgumentException("unknown projection mode " + label + ": mip, minip or aip");
    }

    @Override
    public String toString() {
        return label;
    }
}
