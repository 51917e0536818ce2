package com.velorn.mip.viewer;

import com.velorn.mip.ColourMap;

/** The window/level presets of the viewer's number keys, in Hounsfield units. */
public enum WindowPreset {
    ANGIOGRAPHY("Angio", 600, 250),
    BONE("Bone", 2000, 500),
    SOFT_TISSUE("Soft tissue", 400, 40),
    FULL_RANGE("Full range", 4000, 1000);

    private final String label;
    private final double width;
    private final double level;

    WindowPreset(String label, double width, double level) {
        this.label = label;
        this.width = width;
        this.level = level;
    }

    public String label() { return label; }
    public ColourMap colourMap() { return new ColourMap(width, level); }

    @Override
    public String toString() {
        return label + " (W " + (int) width + " L " + (int) level + ")";
    }
}
