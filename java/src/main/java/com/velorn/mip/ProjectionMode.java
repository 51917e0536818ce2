package com.velorn.mip;

/**
 * What a {@link MipRenderer} shows along each ray through the volume: the largest value
 * (maximum-intensity projection, the default), the smallest (minimum-intensity projection) or
 * the mean (average-intensity projection); or, read front to back from the side facing the
 * viewer (so that a view from behind is not the mirror of the view in front), maximum intensity
 * difference accumulation, the first local maximum above a threshold, or the maximum with the
 * depth of its voxel.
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
    AVERAGE("aip"),
    /**
     * Maximum intensity difference accumulation: the grey composited front to back, in physical
     * units, by {@link ProjectionSettings#midaGamma()} from front-to-back compositing (-1)
     * through MIDA (0) to the MIP (1).
     */
    MIDA("mida"),
    /**
     * The first local maximum of the ray's profile above {@link ProjectionSettings#lmipThreshold()}
     * (physical units), front to back; the ray's maximum where none lies above it.
     */
    LOCAL_MAXIMUM("lmip"),
    /**
     * The maximum, as {@link #MAXIMUM} shows it, with the depth of its nearest voxel beside it
     * ({@link MipRenderer#renderDepth}), shown coloured by depth ({@link MipRenderer#renderDepthFrame}).
     */
    DEPTH_OF_MAXIMUM("depth");

    private final String label;

    ProjectionMode(String label) {
        this.label = label;
    }

    /** "mip", "minip", "aip", "mida", "lmip" or "depth", as the vlmip tool's --mode takes it. */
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
        throw new IllegalArgumentException("unknown projection mode " + label + ": mip, minip, aip, mida, lmip or depth");
    }

    /** "MIP", "MinIP", "AIP", "MIDA", "LMIP", "Depth MIP": what a person calls it, as the tool's reports do. */
    public String displayName() {
        return switch (this) {
            case MAXIMUM -> "MIP";
            case MINIMUM -> "MinIP";
            case AVERAGE -> "AIP";
            case MIDA -> "MIDA";
            case LOCAL_MAXIMUM -> "LMIP";
            case DEPTH_OF_MAXIMUM -> "Depth MIP";
        };
    }

    @Override
    public String toString() {
        return label;
    }
}
