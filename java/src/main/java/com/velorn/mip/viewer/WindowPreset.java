package com.velorn.mip.viewer;

import com.velorn.mip.ColourMap;

/**
 * The window/level presets of the viewer's number keys, in Hounsfield units: the native library's
 * table ({@link ColourMap#presets}), in the order of the keys.
 */
public enum WindowPreset {
    ANGIOGRAPHY("angio"),
    BONE("bone"),
    SOFT_TISSUE("soft"),
    FULL_RANGE("full"),
    LUNG("lung");

    private final String name;

    WindowPreset(String name) {
        this.name = name;
    }

    /** The table's label with a capital: "Soft tissue". */
    public String label() {
        final String label = preset().label();
        return label.isEmpty() ? label : Character.toUpperCase(label.charAt(0)) + label.substring(1);
    }

    public ColourMap colourMap() { return preset().colourMap(); }

    private ColourMap.Preset preset() {
        for (ColourMap.Preset p : ColourMap.presets()) {
            if (p.name().equals(name)) return p;
        }
        throw new IllegalStateException("the native library has no window preset " + name);
    }

    @Override
    public String toString() {
        final ColourMap.Preset p = preset();
        return label() + " (W " + (int) p.width() + " L " + (int) p.level() + ")";
    }
}
