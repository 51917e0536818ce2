package com.velorn.mip;

/**
 * The voxel a screen point shows: its index, its stored value and its rescaled value (stored
 * value times the slope plus the intercept of its slice).
 */
public record VoxelPick(int x, int y, int z, int storedValue, double value) {
    @Override
    public String toString() {
        return "voxel (" + x + ", " + y + ", " + z + ") = " + value;
    }
}
