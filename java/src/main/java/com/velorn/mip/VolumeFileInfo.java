package com.velorn.mip;

import java.util.List;
import java.util.Optional;

/**
 * What a reader learnt about a volume file besides the volume itself.
 *
 * @param format "NIfTI-1", "NIfTI-2" or "DICOM"
 * @param sourceDatatype the file's voxel type: "uint8", "int16", "float32", ...
 * @param volumesInFile how many volumes the file holds: a 4-D NIfTI file, or a DICOM series taken
 *     at several times, holds several
 * @param volumeRead which of them was read, from 0 (the first unless another was asked for)
 * @param volumeLabels one entry per volume where the file says when or what each is ("t = 2.5 s",
 *     "trigger time 120 ms", "temporal position 3"); empty where it says nothing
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
public record VolumeFileInfo(String format, String sourceDatatype, long volumesInFile, long volumeRead,
                             List<String> volumeLabels, long nonFiniteVoxels, boolean valuesExact, int slicesInSeries,
                             List<String> notes, String seriesInstanceUid, String seriesDescription,
                             double windowCenter, double windowWidth) {
    public VolumeFileInfo {
        volumeLabels = List.copyOf(volumeLabels);
        notes = List.copyOf(notes);
    }

    /** Of the first volume, without labels. */
    public VolumeFileInfo(String format, String sourceDatatype, long volumesInFile, long nonFiniteVoxels,
                          boolean valuesExact, int slicesInSeries, List<String> notes, String seriesInstanceUid,
                          String seriesDescription, double windowCenter, double windowWidth) {
        this(format, sourceDatatype, volumesInFile, 0, List.of(), nonFiniteVoxels, valuesExact, slicesInSeries, notes,
             seriesInstanceUid, seriesDescription, windowCenter, windowWidth);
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

    /** What the file says of the volume read ("t = 2.5 s"), where it says something. */
    public Optional<String> volumeReadLabel() {
        return volumeRead < volumeLabels.size() && !volumeLabels.get((int) volumeRead).isEmpty()
            ? Optional.of(volumeLabels.get((int) volumeRead)) : Optional.empty();
    }

    /** Made by the native library, field by field. */
    static VolumeFileInfo fromNative(String format, String sourceDatatype, long volumesInFile, long volumeRead,
                                     String[] volumeLabels, long nonFiniteVoxels, boolean valuesExact,
                                     int slicesInSeries, String[] notes, String seriesInstanceUid,
                                     String seriesDescription, double windowCenter, double windowWidth) {
        return new VolumeFileInfo(format, sourceDatatype, volumesInFile, volumeRead, List.of(volumeLabels),
                                  nonFiniteVoxels, valuesExact, slicesInSeries, List.of(notes), seriesInstanceUid,
                                  seriesDescription, windowCenter, windowWidth);
    }
}
