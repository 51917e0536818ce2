package com.velorn.mip;

/** Where a voxel index shows in the viewport: pixel (x, y) and its normalised depth. */
public record ScreenPoint(double x, double y, double depth) {}
