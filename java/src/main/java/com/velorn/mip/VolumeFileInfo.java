package com.velorn.mip;

import java.util.List;

/**
 * What a reader learnt about a volume file besides the volume itself.
 *
 * @param format "NIfTI-1", "NIfTI-2" or "DICOM"
 * @param sourceDatatype the file's voxel type: "uint8", "int16", "float32", ...
 * @param volumesInFile how many volumes the file holds; the first is read
 * @param nonFiniteVoxels voxels that were NaN or infinite, given the volume's lowest value
 * @param valuesExact whether every physical value of the file is kept exactly; false when float
 *     (or very wide integer) data were mapped linearly onto the 16-bit codes per slice
 * @param slicesInSeries DICOM: the number of slice files read; else 0
 * @param notes remarks for the person reading, one line each: the first of several volumes used,
 *     non-finite voxels, skipped files, irregular slice spacing
 */
public record VolumeFileInfo(String format, String sourceDatatype, long volumesInFile, long nonFiniteVoxels,
                             boolean valuesExact, int slicesInSeries, List<String> notes) {
    public VolumeFileInfo {
        notes = List.copyOf(notes);
    }

    /** Made by the native library, field by field. */
    static VolumeFileInfo fromNative(String format, String sourceDatatype, long volumesInFile, long nonFiniteVoxels,
                                     boolean valuesExact, int slicesInSeries, String[] notes) {
        return new VolumeFileInfo(format, sourceDatatype, volumesInFile, nonFiniteVoxels, valuesExact, slicesInSeries,
                                  List.of(notes));
    }
}
