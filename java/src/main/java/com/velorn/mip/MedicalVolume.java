package com.velorn.mip;

import java.nio.ByteOrder;
import java.nio.ShortBuffer;
import java.util.Arrays;
import java.util.Objects;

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
 * }</pre>
 */
public final class MedicalVolume implements AutoCloseable {
    private final NativeHandle handle;
    private final int nx;
    private final int ny;
    private final int nz;
    private final double[] spacing;
    private final double[] origin;
    private final double[] rescalePairs;
    private final double[] indexToPatient;
    private final String modality;

    private MedicalVolume(Builder b, long address) {
        this.handle = new NativeHandle("MedicalVolume", address, MedicalVolume::release);
        this.nx = b.nx;
        this.ny = b.ny;
        this.nz = b.nz;
        this.spacing = b.spacing.clone();
        this.origin = b.origin.clone();
        this.rescalePairs = b.rescalePairs();
        this.indexToPatient = b.indexToPatient == null ? null : b.indexToPatient.clone();
        this.modality = b.modality;
    }

    /** Starts a volume of nx x ny x nz voxels, each at least 1. */
    public static Builder builder(int nx, int ny, int nz) {
        return new Builder(nx, ny, nz);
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

    /**
     * The index-to-patient matrix, row-major (element (r, c) at {@code 4 * r + c}); until one is
     * given it follows the spacing and origin.
     */
    public double[] getIndexToPatientMatrix() {
        return handle.call(MedicalVolume::nativeIndexToPatient);
    }

    /** The stored value of voxel (x, y, z), 0 to 65535. */
    public int getVoxel(int x, int y, int z) {
        if (x < 0 || x >= nx || y < 0 || y >= ny || z < 0 || z >= nz) {
            throw new IndexOutOfBoundsException("voxel (" + x + ", " + y + ", " + z + ") is outside " + nx + " x " + ny
                                                + " x " + nz);
        }
        return handle.call(address -> nativeVoxel(address, x, y, z));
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
            return new MedicalVolume(this, address);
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
    private static native void release(long address);
    private static native int nativeVoxel(long address, int x, int y, int z);
    private static native double[] nativeIndexToPatient(long address);
}
