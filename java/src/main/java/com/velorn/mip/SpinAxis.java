package com.velorn.mip;

/**
 * The patient axis a {@link MipRenderer} turns its volume about. The renderer lays the volume out
 * for it, whatever order the file stored its slices in, so that a sagittal or coronal stack turns
 * like an axial one. At angle 0 with the upright flipping ({@link MipRenderer#getUprightFlipping})
 * the views are: head-foot, a coronal view from the front, head up; anterior-posterior, an axial
 * view from the feet, anterior up; left-right, a coronal view from the front turned a quarter
 * turn clockwise, the patient's right up.
 */
public enum SpinAxis {
    HEAD_FOOT("head-foot"),
    ANTERIOR_POSTERIOR("anterior-posterior"),
    LEFT_RIGHT("left-right");

    private final String label;

    SpinAxis(String label) {
        this.label = label;
    }

    /** "head-foot", "anterior-posterior" or "left-right", as the vlmip tool's --axis takes it. */
    public String label() {
        return label;
    }

    /**
     * The axis of a label.
     *
     * @throws IllegalArgumentException for any other text, naming the choices
     */
    public static SpinAxis fromLabel(String label) {
        for (SpinAxis axis : values()) {
            if (axis.label.equals(label)) return axis;
        }
        throw new IllegalArgumentException("unknown spin axis " + label + ": head-foot, anterior-posterior or left-right");
    }

    @Override
    public String toString() {
        return label;
    }
}
