package com.velorn.mip;

/**
 * A synthetic contrast CT of an abdomen, built from a formula: air around an elliptic body of soft
 * tissue, a vertebral column, an aorta that forks into two iliac arteries, a thin vessel winding
 * around the body and a small calcification. Stored values are Hounsfield units plus 1024, with
 * the rescale pair (1, -1024) on every slice, as CT scanners store them.
 *
 * <p>Its maximum-intensity projection shows bright vessels and bone over a grey body, which makes
 * it a stand-in for a real angiography volume in demonstrations and tests. It is made in Java
 * alone; {@link MedicalVolume#phantom()}, the phantom of the native library, has the fuller
 * anatomy and is the one the viewer shows.
 */
public final class AngiographyPhantom {
    /** Hounsfield units of the structures. */
    public static final int AIR = -1000;
    public static final int SOFT_TISSUE = 40;
    public static final int CONTRAST = 350;
    public static final int BONE = 700;
    public static final int CALCIFICATION = 1200;

    private AngiographyPhantom() {}

    /** A phantom of size x size x (size * 3 / 4) voxels, 0.8 mm in plane and 1.0 mm apart. */
    public static MedicalVolume create(int size) {
        final int slices = Math.max(1, size * 3 / 4);
        return MedicalVolume.builder(size, size, slices)
            .spacing(0.8, 0.8, 1.0)
            .voxels(voxels(size, size, slices))
            .rescale(1.0, -1024.0)
            .modality("CT")
            .build();
    }

    /** The stored values (HU + 1024) of an nx x ny x nz phantom, x fastest. */
    public static short[] voxels(int nx, int ny, int nz) {
        final short[] voxels = new short[Math.multiplyExact(Math.multiplyExact(nx, ny), nz)];
        int i = 0;
        for (int z = 0; z < nz; ++z) {
            for (int y = 0; y < ny; ++y) {
                for (int x = 0; x < nx; ++x) {
                    voxels[i++] = (short) (hounsfield(nx, ny, nz, x, y, z) + 1024);
                }
            }
        }
        return voxels;
    }

    /** The Hounsfield value of voxel (x, y, z) of an nx x ny x nz phantom. */
    public static int hounsfield(int nx, int ny, int nz, int x, int y, int z) {
        // Body coordinates: u across, v front to back, both in [-1, 1]; w from 0 (feet) to 1.
        final double u = (x + 0.5) / nx * 2.0 - 1.0;
        final double v = (y + 0.5) / ny * 2.0 - 1.0;
        final double w = (z + 0.5) / nz;
        if (square(u / 0.85) + square(v / 0.65) >= 1.0) return AIR;

        if (square(u - 0.3) + square(v + 0.15) + square((w - 0.7) * 0.8) < square(0.025)) return CALCIFICATION;
        if (square(u) + square(v - 0.4) < square(0.11)) return BONE;

        // The aorta runs down the front of the spine and forks at w = 0.35.
        final double aortaU = 0.04 * Math.sin(w * Math.PI * 2.0);
        if (w >= 0.35 && square(u - aortaU) + square(v - 0.12) < square(0.07)) return CONTRAST;
        if (w < 0.35) {
            final double spread = (0.35 - w) * 1.2;
            final double branchU = aortaU + spread;
            if (square(u - branchU) + square(v - 0.12) < square(0.045)) return CONTRAST;
            if (square(u - (aortaU - spread)) + square(v - 0.12) < square(0.045)) return CONTRAST;
        }
        // A thin vessel winding one and a half times around the body.
        final double turn = w * Math.PI * 3.0;
        if (square(u - 0.55 * Math.cos(turn)) + square(v - 0.42 * Math.sin(turn)) < square(0.04)) return CONTRAST;

        return SOFT_TISSUE;
    }

    private static double square(double a) {
        return a * a;
    }
}
