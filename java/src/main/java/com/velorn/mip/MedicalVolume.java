package com.velorn.mip;

import java.io.IOException;
import java.nio.ByteOrder;
import java.nio.ShortBuffer;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Objects;
import java.util.Optional;

/**
 * A 16-bit medical volume held by the native library: nx columns, ny rows and nz slices of
 * unsigned 16-bit stored values, a voxel spacing, one (slope, intercept) rescale pair per slice
 * that turns stored values into physical units (Hounsfield units for CT), and a 4 x 4
 * index-to-patient matrix.
 *
 * <p>Voxel (x, y, z) is element {@code x + nx * (y + ny * z)} of the voxels handed to the
 * builder. Java has no unsigned short: the 16 bits of each {@code short} are read as an unsigned
 * value, so {@code (short) 40000} is 40000 ({@code value & 0xffff}). Along each axis voxel i lies
 * at {@code i * spacing - origin}.
 *
 * <p>Volumes come from the {@link #builder}, from files ({@link #read}: NIfTI files and DICOM
 * series, through the same readers as the vlmip tool), from the built-in {@link #phantom}, and
 * from a {@link Resampler}.
 *
 * <p>A volume is immutable once built, and safe to share between threads and renderers. Closing it
 * frees the native copy as soon as no renderer draws it any more: a renderer that still shows the
 * volume keeps drawing it.
 *
 * <pre>{@code
 * try (MedicalVolume volume = MedicalVolume.builder(256, 256, 120)
 *         .spacing(0.7, 0.7, 1.25)
 *         .voxels(stored)                 // short[] or ShortBuffer
 *         .rescale(1.0, -1024.0)          // or one pair per slice
 *         .modality("CT")
 *         .build()) {
 *     ...
 * }
 * try (MedicalVolume ct = MedicalVolume.read(Path.of("angio.nii.gz"))) { ... }
 * }</pre>
 */
public final class MedicalVolume implements AutoCloseable {
    /** The volume number the native reader takes for "none asked": the first, with a note when there are more. */
    private static final long FIRST_VOLUME = Long.MIN_VALUE;

    /** One reader at a time: the readers' libraries keep their message settings process-wide. */
    private static final Object READING = new Object();

    private final NativeHandle handle;
    private final int nx;
    private final int ny;
    private final int nz;
    private final double[] spacing;
    private final double[] origin;
    private final double[] rescalePairs;
    private final String modality;
    private final VolumeFileInfo fileInfo;

    /** Takes over the native volume at address, freeing it if its description cannot be read. */
    MedicalVolume(long address) {
        this(address, false);
    }

    private MedicalVolume(long address, boolean fromFile) {
        this.handle = new NativeHandle("MedicalVolume", address, MedicalVolume::release);
        try {
            final double[] d = nativeDescribe(address);
            this.nx = (int) d[0];
            this.ny = (int) d[1];
            this.nz = (int) d[2];
            this.spacing = Arrays.copyOfRange(d, 3, 6);
            this.origin = Arrays.copyOfRange(d, 6, 9);
            this.rescalePairs = Arrays.copyOfRange(d, 9, d.length);
            this.modality = nativeModality(address);
            this.fileInfo = fromFile ? nativeFileInfo(address) : null;
        } catch (RuntimeException | Error e) {
            handle.close();
            throw e;
        }
    }

    /** Starts a volume of nx x ny x nz voxels, each at least 1. */
    public static Builder builder(int nx, int ny, int nz) {
        return new Builder(nx, ny, nz);
    }

    /**
     * Reads a volume from a NIfTI file ({@code .nii}, {@code .nii.gz}, {@code .hdr}/{@code .img}),
     * a DICOM file (a multi-frame image is its volume; a slice brings in the rest of its series
     * from its folder), or a folder holding DICOM series (its files, not subfolders; the series
     * with the most images). Physical values are kept through per-slice rescale pairs; the
     * index-to-patient matrix is in DICOM patient coordinates (LPS, millimetres). What the reader
     * noticed about the file, and a DICOM series' own window, are in {@link #getFileInfo}. Reads
     * run one at a time.
     *
     * @throws IOException naming the file, for a path that does not exist, a file of another
     *     kind, or a file that cannot be read or decoded
     */
    public static MedicalVolume read(Path path) throws IOException {
        return read(path, "");
    }

    /**
     * As {@link #read(Path)}, giving a NIfTI file the modality's DICOM code ("CT", "MR"); an
     * empty code keeps what the file says, or "OT". DICOM series bring their own.
     */
    public static MedicalVolume read(Path path, String modality) throws IOException {
        return read(path, modality, "");
    }

    /**
     * As {@link #read(Path, String)}, reading from a folder of several DICOM series the one
     * series names: its Series Instance UID, or its number (from 1) in the order of Series
     * Number, then UID (the list {@code vlmip info} prints); empty for the one with the most
     * images.
     *
     * @throws IOException also when the folder holds no such series, or path is a file
     */
    public static MedicalVolume read(Path path, String modality, String series) throws IOException {
        return read(path, modality, series, FIRST_VOLUME);
    }

    /**
     * As {@link #read(Path, String, String)}, reading one volume of a 4-D study: volume 0, 1,
     * ... of a 4-D NIfTI file or of a DICOM series taken at several times (0-based, as nibabel
     * counts them; {@code vlmip info} lists them with their times), without the note that the
     * first was used. {@link VolumeFileInfo#volumeRead} and {@link VolumeFileInfo#volumeLabels}
     * say which was read and when each was taken.
     *
     * @throws IllegalArgumentException for a negative volume
     * @throws IOException also when the file holds no such volume
     */
    public static MedicalVolume read(Path path, String modality, String series, long volume) throws IOException {
        if (volume < 0 && volume != FIRST_VOLUME) {
            throw new IllegalArgumentException("volumes are numbered from 0, not " + volume);
        }
        Objects.requireNonNull(path, "path");
        Objects.requireNonNull(modality, "modality");
        Objects.requireNonNull(series, "series");
        NativeLibrary.load();
        final long address;
        synchronized (READING) {
            address = nativeRead(path.toString(), modality, series, volume);
        }
        return new MedicalVolume(address, true);
    }

    /**
     * The built-in test volume: a synthetic CT angiography of an adult abdomen and pelvis
     * (256 x 256 x 192 voxels of 1.25 x 1.25 x 2 mm, in Hounsfield units with the rescale pair
     * (1, -1024), LPS axes, slice 0 lowest) with the aorta, its branches and the iliac arteries,
     * the spine, ribs, pelvis and organs.
     */
    public static MedicalVolume phantom() {
        NativeLibrary.load();
        return new MedicalVolume(nativePhantom(0, 0, 0));
    }

    /**
     * The built-in phantom's anatomy on an nx x ny x nz grid over the same 320 x 320 x 384 mm.
     *
     * @throws IllegalArgumentException for a side below 1 or above 2048
     */
    public static MedicalVolume phantom(int nx, int ny, int nz) {
        if (nx < 1 || ny < 1 || nz < 1 || nx > 2048 || ny > 2048 || nz > 2048) {
            throw new IllegalArgumentException("phantom sides must be from 1 to 2048 voxels, not " + nx + " x " + ny
                                               + " x " + nz);
        }
        NativeLibrary.load();
        return new MedicalVolume(nativePhantom(nx, ny, nz));
    }

    public int getDimensionX() { return nx; }
    public int getDimensionY() { return ny; }
    public int getDimensionZ() { return nz; }
    /** Voxel spacing (x, y, z) in millimetres. */
    public double[] getSpacing() { return spacing.clone(); }
    /** Origin (x, y, z): voxel i of an axis lies at {@code i * spacing - origin}. */
    public double[] getOrigin() { return origin.clone(); }
    public String getModality() { return modality; }
    public double getRescaleSlope(int z) { return rescalePairs[2 * checkSlice(z)]; }
    public double getRescaleIntercept(int z) { return rescalePairs[2 * checkSlice(z) + 1]; }

    /** What the reader learnt about the file, for a volume made by {@link #read}; else empty. */
    public Optional<VolumeFileInfo> getFileInfo() { return Optional.ofNullable(fileInfo); }

    /**
     * The index-to-patient matrix, row-major (element (r, c) at {@code 4 * r + c}); until one is
     * given it follows the spacing and origin.
     */
    public double[] getIndexToPatientMatrix() {
        return handle.call(MedicalVolume::nativeIndexToPatient);
    }

    /**
     * The box the volume occupies in patient coordinates: along its index axes, nx voxels long
     * on its x axis and so on, its origin at the centre of voxel (0, 0, 0). Resampling onto this
     * box with the volume's dimensions gives the volume's own grid.
     */
    public BoundingBox getBoundingBox() {
        final double[] b = handle.call(MedicalVolume::nativeBoundingBox);
        return BoundingBox.of(Arrays.copyOfRange(b, 0, 3), Arrays.copyOfRange(b, 3, 6), Arrays.copyOfRange(b, 6, 9),
                              Arrays.copyOfRange(b, 9, 12), Arrays.copyOfRange(b, 12, 15));
    }

    /** The stored value of voxel (x, y, z), 0 to 65535. */
    public int getVoxel(int x, int y, int z) {
        if (x < 0 || x >= nx || y < 0 || y >= ny || z < 0 || z >= nz) {
            throw new IndexOutOfBoundsException("voxel (" + x + ", " + y + ", " + z + ") is outside " + nx + " x " + ny
                                                + " x " + nz);
        }
        return handle.call(address -> nativeVoxel(address, x, y, z));
    }

    /**
     * All stored values, x fastest, as the builder takes them (read each as {@code v & 0xffff}).
     *
     * @throws IllegalStateException for a volume of more voxels than a Java array holds
     */
    public short[] getVoxels() {
        final long count = (long) nx * ny * nz;
        if (count > Integer.MAX_VALUE - 8) {
            throw new IllegalStateException("a volume of " + nx + " x " + ny + " x " + nz + " = " + count
                                            + " voxels is larger than a Java array can hold");
        }
        final short[] voxels = new short[(int) count];
        handle.run(address -> nativeVoxels(address, voxels));
        return voxels;
    }

    /** The rescaled value of voxel (x, y, z): stored value times slope plus intercept of slice z. */
    public double getValue(int x, int y, int z) {
        return getVoxel(x, y, z) * getRescaleSlope(z) + getRescaleIntercept(z);
    }

    public boolean isClosed() { return handle.isClosed(); }

    /** Releases this handle on the native volume; renderers that draw it keep it until they let go. */
    @Override
    public void close() { handle.close(); }

    NativeHandle handle() { return handle; }

    private int checkSlice(int z) {
        if (z < 0 || z >= nz) throw new IndexOutOfBoundsException("slice " + z + " is outside 0.." + (nz - 1));
        return z;
    }

    /** Gathers what a volume is made of; {@link #build} checks it and makes the native volume. */
    public static final class Builder {
        private final int nx;
        private final int ny;
        private final int nz;
        private double[] spacing = {1.0, 1.0, 1.0};
        private double[] origin = {0.0, 0.0, 0.0};
        private short[] voxelArray;
        private int voxelArrayOffset;
        private ShortBuffer voxelBuffer;
        private double[] slopes;
        private double[] intercepts;
        private double uniformSlope = 1.0;
        private double uniformIntercept = 0.0;
        private double[] indexToPatient;
        private String modality = "OT";

        private Builder(int nx, int ny, int nz) {
            if (nx < 1 || ny < 1 || nz < 1) {
                throw new IllegalArgumentException("volume dimensions must be at least 1, not " + nx + " x " + ny + " x "
                                                   + nz);
            }
            final long count = (long) nx * ny * nz;
            if (count > Integer.MAX_VALUE) {
                throw new IllegalArgumentException("a volume of " + nx + " x " + ny + " x " + nz + " = " + count
                                                   + " voxels is larger than a Java array can hold");
            }
            this.nx = nx;
            this.ny = ny;
            this.nz = nz;
        }

        /** Voxel spacing in millimetres; each positive and finite. Default 1, 1, 1. */
        public Builder spacing(double x, double y, double z) {
            for (double s : new double[] {x, y, z}) {
                if (!(s > 0.0) || !Double.isFinite(s)) {
                    throw new IllegalArgumentException("spacing must be positive and finite, not (" + x + ", " + y + ", "
                                                       + z + ")");
                }
            }
            spacing = new double[] {x, y, z};
            return this;
        }

        /** Origin (i lies at {@code i * spacing - origin}); finite. Default 0, 0, 0. */
        public Builder origin(double x, double y, double z) {
            if (!Double.isFinite(x) || !Double.isFinite(y) || !Double.isFinite(z)) {
                throw new IllegalArgumentException("origin must be finite, not (" + x + ", " + y + ", " + z + ")");
            }
            origin = new double[] {x, y, z};
            return this;
        }

        /** The stored values, nx * ny * nz of them, x fastest; copied by {@link #build}. */
        public Builder voxels(short[] voxels) {
            return voxels(voxels, 0);
        }

        /** The stored values from {@code voxels[offset]} on. */
        public Builder voxels(short[] voxels, int offset) {
            Objects.requireNonNull(voxels, "voxels");
            if (offset < 0 || voxels.length - offset < voxelCount()) {
                throw new IllegalArgumentException("a volume of " + nx + " x " + ny + " x " + nz + " needs "
                                                   + voxelCount() + " voxels, but the array holds "
                                                   + Math.max(0, voxels.length - Math.max(offset, 0))
                                                   + " from offset " + offset);
            }
            voxelArray = voxels;
            voxelArrayOffset = offset;
            voxelBuffer = null;
            return this;
        }

        /**
         * The stored values from the buffer's position on, nx * ny * nz of them; copied by
         * {@link #build}, which leaves the buffer's position as it was. A direct buffer is read in
         * place in either byte order.
         */
        public Builder voxels(ShortBuffer voxels) {
            Objects.requireNonNull(voxels, "voxels");
            if (voxels.remaining() < voxelCount()) {
                throw new IllegalArgumentException("a volume of " + nx + " x " + ny + " x " + nz + " needs "
                                                   + voxelCount() + " voxels, but the buffer has "
                                                   + voxels.remaining() + " remaining");
            }
            voxelBuffer = voxels.duplicate();
            voxelArray = null;
            return this;
        }

        /** The same rescale pair for every slice. Default (1, 0). */
        public Builder rescale(double slope, double intercept) {
            checkPair(slope, intercept, -1);
            uniformSlope = slope;
            uniformIntercept = intercept;
            slopes = null;
            intercepts = null;
            return this;
        }

        /** One rescale pair per slice: slopes[z] and intercepts[z], nz of each. */
        public Builder rescale(double[] slopes, double[] intercepts) {
            Objects.requireNonNull(slopes, "slopes");
            Objects.requireNonNull(intercepts, "intercepts");
            if (slopes.length != nz || intercepts.length != nz) {
                throw new IllegalArgumentException("a volume of " + nz + " slices needs " + nz
                                                   + " rescale pairs, not " + slopes.length + " slopes and "
                                                   + intercepts.length + " intercepts");
            }
            for (int z = 0; z < nz; ++z) checkPair(slopes[z], intercepts[z], z);
            this.slopes = slopes.clone();
            this.intercepts = intercepts.clone();
            return this;
        }

        /**
         * The 4 x 4 index-to-patient matrix, row-major: finite, affine (last row 0 0 0 1) and
         * invertible. Default: derived from the spacing and origin.
         */
        public Builder indexToPatient(double[] matrix) {
            Objects.requireNonNull(matrix, "matrix");
            if (matrix.length != 16) {
                throw new IllegalArgumentException("the index-to-patient matrix needs 16 elements, not " + matrix.length);
            }
            for (double m : matrix) {
                if (!Double.isFinite(m)) {
                    throw new IllegalArgumentException("the index-to-patient matrix must be finite: "
                                                       + Arrays.toString(matrix));
                }
            }
            if (matrix[12] != 0.0 || matrix[13] != 0.0 || matrix[14] != 0.0 || matrix[15] != 1.0) {
                throw new IllegalArgumentException("the index-to-patient matrix must be affine (last row 0 0 0 1): "
                                                   + Arrays.toString(matrix));
            }
            indexToPatient = matrix.clone();
            return this;
        }

        /** The modality's DICOM code ("CT", "MR", ...). Default "OT". */
        public Builder modality(String code) {
            modality = Objects.requireNonNull(code, "modality");
            return this;
        }

        /**
         * Makes the native volume.
         *
         * @throws IllegalStateException when no voxels were given
         * @throws IllegalArgumentException for a singular index-to-patient matrix
         * @throws OutOfMemoryError when native memory runs out
         */
        public MedicalVolume build() {
            if (voxelArray == null && voxelBuffer == null) {
                throw new IllegalStateException("the volume has no voxels: call voxels(...) before build()");
            }
            NativeLibrary.load();
            short[] array = voxelArray;
            int arrayOffset = voxelArrayOffset;
            ShortBuffer direct = null;
            boolean swap = false;
            if (voxelBuffer != null) {
                if (voxelBuffer.isDirect()) {
                    direct = voxelBuffer;
                    swap = voxelBuffer.order() != ByteOrder.nativeOrder();
                } else if (voxelBuffer.hasArray()) {
                    array = voxelBuffer.array();
                    arrayOffset = voxelBuffer.arrayOffset() + voxelBuffer.position();
                } else {
                    array = new short[voxelCount()];
                    voxelBuffer.duplicate().get(array);
                    arrayOffset = 0;
                }
            }
            final long address = nativeCreate(nx, ny, nz, spacing, origin, array, arrayOffset, direct,
                                              direct == null ? 0 : direct.position(), swap, rescalePairs(),
                                              indexToPatient, modality);
            return new MedicalVolume(address);
        }

        private int voxelCount() { return nx * ny * nz; }

        private double[] rescalePairs() {
            final double[] pairs = new double[2 * nz];
            for (int z = 0; z < nz; ++z) {
                pairs[2 * z] = slopes == null ? uniformSlope : slopes[z];
                pairs[2 * z + 1] = intercepts == null ? uniformIntercept : intercepts[z];
            }
            return pairs;
        }

        private static void checkPair(double slope, double intercept, int z) {
            if (!Double.isFinite(slope) || !Double.isFinite(intercept)) {
                throw new IllegalArgumentException("rescale pair" + (z < 0 ? "" : " of slice " + z)
                                                   + " must be finite, not (" + slope + ", " + intercept + ")");
            }
        }
    }

    private static native long nativeCreate(int nx, int ny, int nz, double[] spacing, double[] origin, short[] voxels,
                                            int voxelsOffset, ShortBuffer direct, int directPosition, boolean swapBytes,
                                            double[] rescalePairs, double[] indexToPatient, String modality);
    /** volume: 0-based, or FIRST_VOLUME for none asked. */
    private static native long nativeRead(String path, String modality, String series, long volume) throws IOException;
    private static native long nativePhantom(int nx, int ny, int nz);
    private static native void release(long address);
    /** nx, ny, nz, spacing (3), origin (3), then (slope, intercept) per slice. */
    private static native double[] nativeDescribe(long address);
    private static native String nativeModality(long address);
    private static native VolumeFileInfo nativeFileInfo(long address);
    private static native int nativeVoxel(long address, int x, int y, int z);
    private static native void nativeVoxels(long address, short[] voxels);
    private static native double[] nativeIndexToPatient(long address);
    /** Origin (3), x, y and z axes (3 each), extents (3). */
    private static native double[] nativeBoundingBox(long address);
}
