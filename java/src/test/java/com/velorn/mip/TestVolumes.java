package com.velorn.mip;

/** Small volumes from formulas for the tests. */
final class TestVolumes {
    private TestVolumes() {}

    /**
     * A dim ramp, (x + 2y + 3z) % 200 + 100 (rescaled at most 548), with a bright block of 3000
     * (rescaled 5950) three voxels wide in x and y around (bx, by, bz), in slice bz alone.
     */
    static MedicalVolume withBrightBlock(int nx, int ny, int nz, int bx, int by, int bz) {
        final short[] voxels = new short[nx * ny * nz];
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) voxels[x + nx * (y + ny * z)] = (short) ((x + 2 * y + 3 * z) % 200 + 100);
        for (int y = by - 1; y <= by + 1; ++y)
            for (int x = bx - 1; x <= bx + 1; ++x) voxels[x + nx * (y + ny * bz)] = 3000;
        return MedicalVolume.builder(nx, ny, nz).spacing(1.0, 1.0, 1.5).voxels(voxels).rescale(2.0, -50.0).build();
    }

    /**
     * A cube of n^3 voxels of 1 mm (n odd, so that voxel (n - 1) / 2 is the centre) whose
     * background, 100 + the squared distance from the centre in voxels, looks the same after any
     * quarter turn about an axis through the centre, with a bright cube of 3000, 2 half + 1 voxels
     * wide, around (bx, by, bz). Stored values are the physical values.
     */
    static MedicalVolume cubeWithBrightBlock(int n, int half, int bx, int by, int bz) {
        final int c = (n - 1) / 2;
        final short[] voxels = new short[n * n * n];
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    final boolean block =
                        Math.abs(x - bx) <= half && Math.abs(y - by) <= half && Math.abs(z - bz) <= half;
                    final int r2 = (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c);
                    voxels[x + n * (y + n * z)] = (short) (block ? 3000 : 100 + r2);
                }
        return MedicalVolume.builder(n, n, n).voxels(voxels).build();
    }

    /** Whether pick is a voxel of the block that withBrightBlock planted around (bx, by, bz). */
    static boolean inBlock(VoxelPick pick, int bx, int by, int bz) {
        return pick != null && Math.abs(pick.x() - bx) <= 1 && Math.abs(pick.y() - by) <= 1 && pick.z() == bz
            && pick.storedValue() == 3000 && pick.value() == 5950.0;
    }

    /** A renderer with a 200 x 160 viewport showing volume. */
    static MipRenderer rendererFor(MedicalVolume volume) {
        final MipRenderer renderer = new MipRenderer();
        renderer.setViewport(0, 0, 200, 160);
        renderer.setVolume(volume);
        return renderer;
    }

    /**
     * Index of the middle of the bright plateau around the largest pixel: the run of pixels of its
     * row within 1% of it (bilinear stretching leaves the plateau's values a little uneven).
     */
    static int middleOfBrightest(RenderedImage image) {
        final float[] p = image.getPixels();
        final int peak = brightest(image);
        final int rowStart = peak / image.getWidth() * image.getWidth();
        final int rowEnd = rowStart + image.getWidth();
        final float floor = p[peak] * 0.99f;
        int first = peak;
        int last = peak;
        while (first - 1 >= rowStart && p[first - 1] >= floor) --first;
        while (last + 1 < rowEnd && p[last + 1] >= floor) ++last;
        return (first + last) / 2;
    }

    /** Index of the largest pixel (the first of equal ones). */
    static int brightest(RenderedImage image) {
        final float[] p = image.getPixels();
        int best = 0;
        for (int i = 1; i < p.length; ++i)
            if (p[i] > p[best]) best = i;
        return best;
    }
}
