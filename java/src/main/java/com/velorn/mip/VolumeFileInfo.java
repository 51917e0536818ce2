package com.velorn.mip;

import java.util.List;
import java.util.Optional;

/**
 * What a reader learnt about a volume file besides the volume itself.
 *
 * @param format "NIfTI-1", "NIfTI-2" or "DICOM"
 * @param sourceDatatype the file's voxel type: "uint8", "int16", "float32", ...
 * @param volumesInFile how many volumes the file holds; the first is read
 * @param nonFiniteVoxels voxels that were NaN or infinite, given the volume's lowest value
 * @param valuesExact whether every physical value of the file is kept exactly; false when float
 *     (or very wide integer) data were mapped linearly onto the 16-bit codes per slice
 * @param slicesInSeries DICOM: the number of images read (slice files, frames of multi-frame files); else 0
 * @param notes remarks for the person reading, one line each: the first of several volumes used,
 *     non-finite voxels, skipped files, irregular slice spacing
 * @param seriesInstanceUid DICOM: the series read; else empty
 * @param seriesDescription DICOM: its Series Description; may be empty
 * @param windowCenter DICOM: the display window's centre the series gives (its first Window
 *     Center), in the volume's rescaled units
 * @param windowWidth DICOM: the display window's width the series gives; 0 when it gives none
 */
public record VolumeFileInfo(String format, String sourceDatatype, long volumesInFile, long nonFiniteVoxels,
                             boolean valuesExact, int slicesInSeries, List<String> notes, String seriesInstanceUid,
                             String seriesDescription, double windowCenter, double windowWidth) {
    public VolumeFileInfo {
        notes = List.copyOf(notes);
    }

    /** Without a series or a window, as for NIfTI files. */
    public VolumeFileInfo(String format, String sourceDatatype, long volumesInFile, long nonFiniteVoxels,
                          boolean valuesExact, int slicesInSeries, List<String> notes) {
        this(format, sourceDatatype, volumesInFile, nonFiniteVoxels, valuesExact, slicesInSeries, notes, "", "", 0.0, 0.0);
    }

    /** The window the file gives (a DICOM series' Window Width and Center), which viewers start in. */
    public Optional<ColourMap> window() {
        return windowWidth > 0.0 ? Optional.of(new ColourMap(windowWidth, windowCenter)) : Optional.empty();
    }

    /** Made by the native library, field by field. */
    static VolumeFileInfo fromNative(String format, String sourceDatatype, long volumesInFile, long nonFiniteVoxels,
                                     boolean valuesExact, int slicesInSeries, String[] notes, String seriesInstanceUid,
                                     String seriesDescription, double windowCenter, double windowWidth) {
        return new VolumeFileInfo(format, sourceDatatype, volumesInFile, nonFiniteVoxels, valuesExact, slicesInSeries,
                                  List.of(notes), seriesInstanceUid, seriesDescription, windowCenter, windowWidth);
    }
}
