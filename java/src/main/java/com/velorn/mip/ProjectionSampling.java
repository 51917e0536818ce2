package com.velorn.mip;

/**
 * How a {@link MipRenderer} gathers each slice's voxels into the projection's columns as the
 * volume turns.
 */
public enum ProjectionSampling {
    /**
     * Each voxel column counts in the one column its centre lands nearest to (the renderer's
     * default, the library's original path): at oblique angles the number of voxels a column
     * receives varies across the picture, which shows as fine stripes.
     */
    NEAREST_COLUMN("nearest"),
    /**
     * Each row of a slice is sampled at the rays' positions, interpolated linearly between its
     * two neighbouring voxels, so that every column sees the same number of samples (the
     * viewer's and the vlmip tool's default).
     */
    LINEAR("linear");

    private final String label;

    ProjectionSampling(String label) {
        this.label = label;
    }

    /** "nearest" or "linear", as the vlmip tool's --sampling takes it. */
    public String label() {
        return label;
    }

    @Override
    public String toString() {
        return label;
    }
}
