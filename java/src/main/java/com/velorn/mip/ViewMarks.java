package com.velorn.mip;

/**
 * What a viewer writes on a rendered image beside its pixels, as the native library measures it
 * ({@link MipRenderer#viewMarks}): the patient-orientation letters of the viewport's left, right,
 * top and bottom edges (L or R, A or P, H or F; two letters, the nearer first, for a direction
 * nearer a diagonal; empty without a patient frame), the screen scale in viewport pixels per
 * millimetre (0 without one) and the length of the scale bar in millimetres (1, 2 or 5 times a
 * power of ten, at most a quarter of the viewport's width; 0 for none).
 */
public record ViewMarks(String left, String right, String top, String bottom, double pixelsPerMillimetre,
                        double scaleBarMillimetres) {
    /** The scale bar's length in viewport pixels, rounded to the nearest. */
    public int scaleBarPixels() {
        return (int) Math.round(scaleBarMillimetres * pixelsPerMillimetre);
    }
}
