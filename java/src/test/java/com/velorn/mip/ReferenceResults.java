package com.velorn.mip;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/** What the C++ library gave for a formula volume (written by vlJniMipReferenceWriter). */
final class ReferenceResults {
    static final class Pick {
        double screenX, screenY;
        double i, j, k;
    }

    static final class Point {
        double i, j, k;
        double x, y, depth;
    }

    static final class Case {
        int[] viewport = new int[4];
        double angle, zoom;
        int panX, panY;
        boolean flipped;
        double[] translation = new double[3];
        ProjectionMode mode;
        /** Thickness (0: none) and offset. */
        double[] slab = new double[2];
        /** The crop box as {i0, j0, k0, i1, j1, k1}, or null. */
        int[] crop;
        boolean hasImage;
        int width, height, screenX, screenY;
        float[] pixels;
        double window, level;
        byte[] grey;
        final List<Pick> picks = new ArrayList<>();
        final List<Point> points = new ArrayList<>();

        @Override
        public String toString() {
            return "viewport " + java.util.Arrays.toString(viewport) + " angle " + angle + " zoom " + zoom + " pan ("
                + panX + ", " + panY + ") flipped " + flipped + " translation "
                + java.util.Arrays.toString(translation) + " mode " + mode + " slab " + java.util.Arrays.toString(slab)
                + " crop " + java.util.Arrays.toString(crop);
        }
    }

    int nx, ny, nz;
    double[] spacing = new double[3];
    double[] slopes, intercepts;
    short[] voxels;
    final List<Case> cases = new ArrayList<>();

    static ReferenceResults load() throws IOException {
        final String path = System.getProperty("vlmip.test.reference");
        if (path == null) throw new IllegalStateException("set -Dvlmip.test.reference to the reference results file");
        return read(Paths.get(path));
    }

    static ReferenceResults read(Path path) throws IOException {
        final ByteBuffer in = ByteBuffer.wrap(Files.readAllBytes(path)).order(ByteOrder.nativeOrder());
        final byte[] magic = new byte[8];
        in.get(magic);
        if (!"VLMIPREF".equals(new String(magic, StandardCharsets.US_ASCII))) {
            throw new IOException(path + " is not a reference results file");
        }
        final ReferenceResults r = new ReferenceResults();
        r.nx = in.getInt();
        r.ny = in.getInt();
        r.nz = in.getInt();
        for (int a = 0; a < 3; ++a) r.spacing[a] = in.getDouble();
        r.slopes = new double[r.nz];
        r.intercepts = new double[r.nz];
        for (int z = 0; z < r.nz; ++z) {
            r.slopes[z] = in.getDouble();
            r.intercepts[z] = in.getDouble();
        }
        r.voxels = new short[r.nx * r.ny * r.nz];
        in.asShortBuffer().get(r.voxels);
        in.position(in.position() + 2 * r.voxels.length);
        final int caseCount = in.getInt();
        for (int n = 0; n < caseCount; ++n) {
            final Case c = new Case();
            for (int a = 0; a < 4; ++a) c.viewport[a] = in.getInt();
            c.angle = in.getDouble();
            c.zoom = in.getDouble();
            c.panX = in.getInt();
            c.panY = in.getInt();
            c.flipped = in.getInt() != 0;
            for (int a = 0; a < 3; ++a) c.translation[a] = in.getDouble();
            c.mode = ProjectionMode.values()[in.getInt()];
            for (int a = 0; a < 2; ++a) c.slab[a] = in.getDouble();
            final boolean cropped = in.getInt() != 0;
            final int[] crop = new int[6];
            for (int a = 0; a < 6; ++a) crop[a] = in.getInt();
            c.crop = cropped ? crop : null;
            c.width = in.getInt();
            c.hasImage = c.width >= 0;
            if (c.hasImage) {
                c.height = in.getInt();
                c.screenX = in.getInt();
                c.screenY = in.getInt();
                c.pixels = new float[c.width * c.height];
                for (int p = 0; p < c.pixels.length; ++p) c.pixels[p] = in.getFloat();
                c.window = in.getDouble();
                c.level = in.getDouble();
                c.grey = new byte[c.width * c.height];
                in.get(c.grey);
                for (int p = in.getInt(); p > 0; --p) {
                    final Pick pick = new Pick();
                    pick.screenX = in.getDouble();
                    pick.screenY = in.getDouble();
                    pick.i = in.getDouble();
                    pick.j = in.getDouble();
                    pick.k = in.getDouble();
                    c.picks.add(pick);
                }
                for (int p = in.getInt(); p > 0; --p) {
                    final Point point = new Point();
                    point.i = in.getDouble();
                    point.j = in.getDouble();
                    point.k = in.getDouble();
                    point.x = in.getDouble();
                    point.y = in.getDouble();
                    point.depth = in.getDouble();
                    c.points.add(point);
                }
            }
            r.cases.add(c);
        }
        if (in.hasRemaining()) throw new IOException(path + " has " + in.remaining() + " bytes past its end");
        return r;
    }

    MedicalVolume buildVolume() {
        return MedicalVolume.builder(nx, ny, nz)
            .spacing(spacing[0], spacing[1], spacing[2])
            .voxels(voxels)
            .rescale(slopes, intercepts)
            .build();
    }

    int voxel(int x, int y, int z) {
        return voxels[x + nx * (y + ny * z)] & 0xffff;
    }
}
