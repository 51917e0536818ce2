package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Volumes read from NIfTI files and DICOM folders, and the built-in phantom, through the same
 * readers as the vlmip tool: what the files hold arrives, and files that cannot be read give an
 * IOException naming them.
 */
class VolumeFilesTest {
    @TempDir
    Path folder;

    /** The stored int16 value of voxel (x, y, z) of the test files; some are negative. */
    private static int stored(int x, int y, int z) {
        return x * 3 + y * 11 + z * 37 - 100;
    }

    /**
     * A single-file NIfTI-1 image of int16 voxels (stored(x, y, z)) with scl_slope 2 and
     * scl_inter -50, written from the header layout itself, without orientation codes.
     */
    private static void writeNifti(Path file, int nx, int ny, int nz, int volumes, String descrip, int voxelsWritten)
        throws IOException {
        final ByteBuffer b = ByteBuffer.allocate(352 + 2 * voxelsWritten).order(ByteOrder.LITTLE_ENDIAN);
        b.putInt(0, 348);
        final short[] dim = {(short) (volumes > 1 ? 4 : 3), (short) nx, (short) ny, (short) nz, (short) volumes, 1, 1, 1};
        for (int i = 0; i < 8; ++i) b.putShort(40 + 2 * i, dim[i]);
        b.putShort(70, (short) 4); // int16
        b.putShort(72, (short) 16);
        final float[] pixdim = {1f, 0.8f, 0.9f, 2.5f, 1f, 0f, 0f, 0f};
        for (int i = 0; i < 8; ++i) b.putFloat(76 + 4 * i, pixdim[i]);
        b.putFloat(108, 352f);
        b.putFloat(112, 2f);
        b.putFloat(116, -50f);
        b.put(123, (byte) 2); // millimetres
        final byte[] text = descrip.getBytes(StandardCharsets.US_ASCII);
        for (int i = 0; i < text.length; ++i) b.put(148 + i, text[i]);
        b.put(344, (byte) 'n').put(345, (byte) '+').put(346, (byte) '1');
        int at = 352;
        for (int v = 0; v < volumes; ++v)
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x) {
                        if (at < b.capacity()) b.putShort(at, (short) (stored(x, y, z) + 1000 * v));
                        at += 2;
                    }
        Files.write(file, b.array());
    }

    private static void writeNifti(Path file) throws IOException {
        writeNifti(file, 7, 5, 4, 1, "modality=MR", 7 * 5 * 4);
    }

    private static void expectTheTestFile(MedicalVolume v) {
        assertEquals(7, v.getDimensionX());
        assertEquals(5, v.getDimensionY());
        assertEquals(4, v.getDimensionZ());
        assertArrayEquals(new double[] {0.8, 0.9, 2.5}, v.getSpacing(), 1e-6);
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) {
                    assertEquals(2.0 * stored(x, y, z) - 50.0, v.getValue(x, y, z), 1e-9, x + ", " + y + ", " + z);
                }
        // The index-to-patient matrix steps by the spacing along each index axis.
        final double[] m = v.getIndexToPatientMatrix();
        for (int c = 0; c < 3; ++c) {
            final double length = Math.sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]);
            assertEquals(v.getSpacing()[c], length, 1e-6, "column " + c);
        }
    }

    @Test
    void aNiftiFileArrivesWithItsValuesGeometryModalityAndFileInfo() throws IOException {
        final Path file = folder.resolve("small.nii");
        writeNifti(file);
        try (MedicalVolume v = MedicalVolume.read(file)) {
            expectTheTestFile(v);
            assertEquals("MR", v.getModality(), "from the descrip field");
            final VolumeFileInfo info = v.getFileInfo().orElseThrow();
            assertEquals("NIfTI-1", info.format());
            assertEquals("int16", info.sourceDatatype());
            assertEquals(1, info.volumesInFile());
            assertTrue(info.valuesExact());
            assertEquals(0, info.nonFiniteVoxels());
            assertEquals(1, info.notes().size(), info.notes().toString());
            assertTrue(info.notes().get(0).contains("no orientation"), "the reader's note arrives: " + info.notes());
            try (MipRenderer renderer = TestVolumes.rendererFor(v)) {
                assertNotNull(renderer.render());
            }
        }
        try (MedicalVolume v = MedicalVolume.read(file, "CT")) {
            assertEquals("CT", v.getModality(), "the modality given wins");
        }
    }

    @Test
    void aPathOutsideAsciiReachesTheReaderIntact() throws IOException {
        assumeTrue("UTF-8".equals(System.getProperty("sun.jnu.encoding")),
                   "file names are bytes in the JVM's encoding, which must be UTF-8 here");
        final Path file = folder.resolve("Überlauf µ 中 \uD83E\uDEC0.nii");
        writeNifti(file);
        try (MedicalVolume v = MedicalVolume.read(file)) {
            expectTheTestFile(v);
        }
    }

    @Test
    void theVolumeAskedForOfAFourDimensionalFileIsRead() throws IOException {
        final Path file = folder.resolve("series.nii");
        writeNifti(file, 7, 5, 4, 3, "", 7 * 5 * 4 * 3);
        for (int volume = 0; volume < 3; ++volume) {
            try (MedicalVolume v = MedicalVolume.read(file, "", "", volume)) {
                assertEquals(2.0 * (stored(6, 4, 3) + 1000 * volume) - 50.0, v.getValue(6, 4, 3), 1e-9);
                assertEquals(2.0 * (stored(0, 0, 0) + 1000 * volume) - 50.0, v.getValue(0, 0, 0), 1e-9);
                final VolumeFileInfo info = v.getFileInfo().orElseThrow();
                assertEquals(3, info.volumesInFile());
                assertEquals(volume, info.volumeRead());
                assertTrue(info.notes().stream().noneMatch(note -> note.contains("the first is used")), info.notes().toString());
            }
        }
        final IOException beyond = assertThrows(IOException.class, () -> MedicalVolume.read(file, "", "", 3));
        assertTrue(beyond.getMessage().contains("volume 3 was asked for"), beyond.getMessage());
        assertThrows(IllegalArgumentException.class, () -> MedicalVolume.read(file, "", "", -1));
    }

    @Test
    void theFirstOfSeveralVolumesIsReadAndTheNoteSaysSo() throws IOException {
        final Path file = folder.resolve("series.nii");
        writeNifti(file, 7, 5, 4, 3, "", 7 * 5 * 4 * 3);
        try (MedicalVolume v = MedicalVolume.read(file)) {
            expectTheTestFile(v);
            final VolumeFileInfo info = v.getFileInfo().orElseThrow();
            assertEquals(3, info.volumesInFile());
            assertTrue(info.notes().stream().anyMatch(note -> note.contains("3")), info.notes().toString());
            assertEquals("OT", v.getModality());
        }
    }

    static Stream<Arguments> unreadableFiles() {
        return Stream.of(
            Arguments.of("missing.nii", (FileMaker) file -> {}),
            Arguments.of("notes.txt", (FileMaker) file -> Files.writeString(file, "not a volume")),
            Arguments.of("truncated.nii", (FileMaker) file -> writeNifti(file, 7, 5, 4, 1, "", 50)),
            Arguments.of("no-slices.nii", (FileMaker) file -> writeNifti(file, 7, 5, 0, 1, "", 0)),
            Arguments.of("garbage.nii", (FileMaker) file -> Files.write(file, new byte[400])),
            Arguments.of("empty folder", (FileMaker) Files::createDirectory),
            // The preamble and "DICM" alone once ended the whole VM inside the DICOM library.
            Arguments.of("damaged dicom", (FileMaker) file -> {
                Files.createDirectory(file);
                final byte[] bytes = new byte[132];
                System.arraycopy("DICM".getBytes(StandardCharsets.US_ASCII), 0, bytes, 128, 4);
                Files.write(file.resolve("slice.dcm"), bytes);
            }));
    }

    @FunctionalInterface
    interface FileMaker {
        void write(Path file) throws IOException;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unreadableFiles")
    void aFileThatCannotBeReadIsAnIOExceptionNamingIt(String name, FileMaker maker) throws IOException {
        final Path file = folder.resolve(name);
        maker.write(file);
        final long before = NativeLibrary.liveObjectCount();
        final IOException e = assertThrows(IOException.class, () -> MedicalVolume.read(file));
        assertTrue(e.getMessage().contains(name), e.getMessage());
        assertEquals(before, NativeLibrary.liveObjectCount(), "nothing is left behind");
    }

    @Test
    void aDicomSeriesFolderArrivesSliceBySlice() throws Exception {
        final Path series = Files.createDirectory(folder.resolve("séries"));
        final int slices = 4;
        assumeTrue(DicomTestFiles.writeSeries(series, "1.2.826.0.1.3680043.2.1125.78.1", slices, ""),
                   "dcmtk's dump2dcm writes the series (Debian package dcmtk)");
        try (MedicalVolume v = MedicalVolume.read(series)) {
            expectTheTestFile(v);
            assertEquals("CT", v.getModality());
            final VolumeFileInfo info = v.getFileInfo().orElseThrow();
            assertEquals("DICOM", info.format());
            assertEquals(slices, info.slicesInSeries());
            assertEquals("1.2.826.0.1.3680043.2.1125.78.1", info.seriesInstanceUid());
            assertTrue(info.window().isEmpty());
            // Image Position (Patient) of the first slice.
            final double[] m = v.getIndexToPatientMatrix();
            assertArrayEquals(new double[] {-10, -20, 0}, new double[] {m[3], m[7], m[11]}, 1e-9);
        }
    }

    /** A series taken at three times holds three volumes: each is read when asked for, and says when it was taken. */
    @Test
    void theVolumeAskedForOfADicomSeriesTakenAtSeveralTimesIsRead() throws Exception {
        final Path series = Files.createDirectory(folder.resolve("phases"));
        final String uid = "1.2.826.0.1.3680043.2.1125.78.9";
        for (int phase = 0; phase < 3; ++phase) {
            assumeTrue(DicomTestFiles.writePhase(series, uid, phase, 4), "dcmtk's dump2dcm writes the series");
        }
        for (int volume = 0; volume < 3; ++volume) {
            try (MedicalVolume v = MedicalVolume.read(series, "", "", volume)) {
                assertEquals(4, v.getDimensionZ());
                assertEquals(2.0 * (stored(6, 4, 3) + 1000 * volume) - 50.0, v.getValue(6, 4, 3), 1e-9);
                final VolumeFileInfo info = v.getFileInfo().orElseThrow();
                assertEquals(3, info.volumesInFile());
                assertEquals(volume, info.volumeRead());
                assertEquals(List.of("temporal position 1", "temporal position 2", "temporal position 3"), info.volumeLabels());
                assertEquals("temporal position " + (volume + 1), info.volumeReadLabel().orElseThrow());
            }
        }
        try (MedicalVolume first = MedicalVolume.read(series)) {
            final VolumeFileInfo info = first.getFileInfo().orElseThrow();
            assertEquals(0, info.volumeRead());
            assertTrue(info.notes().stream().anyMatch(note -> note.contains("the series holds 3 volumes")), info.notes().toString());
        }
        final IOException beyond = assertThrows(IOException.class, () -> MedicalVolume.read(series, "", "", 3));
        assertTrue(beyond.getMessage().contains("there is no volume 3: the series holds 3 volumes"), beyond.getMessage());
    }

    /**
     * Of a folder of two series the one asked for is read, by number or by UID, with its own
     * window; one slice file brings in its series.
     */
    @Test
    void theSeriesOfAFolderAreChosenByNumberOrUidAndBringTheirWindow() throws Exception {
        final Path both = Files.createDirectory(folder.resolve("both"));
        final String first = "1.2.826.0.1.3680043.2.1125.78.7", second = "1.2.826.0.1.3680043.2.1125.78.8";
        assumeTrue(DicomTestFiles.writeSeries(both, first, 4, "(0020,0011) IS [7]\n"), "dcmtk's dump2dcm writes the series");
        DicomTestFiles.writeSeries(both, second, 2, "(0020,0011) IS [2]\n(0008,103e) LO [bone]\n"
                                              + "(0028,1050) DS [500\\40]\n(0028,1051) DS [2000\\400]\n");
        try (MedicalVolume largest = MedicalVolume.read(both);
             MedicalVolume byNumber = MedicalVolume.read(both, "", "1");
             MedicalVolume byUid = MedicalVolume.read(both, "", second);
             MedicalVolume fromSlice = MedicalVolume.read(both.resolve(second + "-1.dcm"))) {
            assertEquals(4, largest.getDimensionZ());
            for (MedicalVolume v : List.of(byNumber, byUid, fromSlice)) {
                assertEquals(2, v.getDimensionZ());
                final VolumeFileInfo info = v.getFileInfo().orElseThrow();
                assertEquals(second, info.seriesInstanceUid());
                assertEquals("bone", info.seriesDescription());
                final ColourMap window = info.window().orElseThrow();
                assertEquals(2000.0, window.getWidth());
                assertEquals(500.0, window.getLevel());
            }
        }
        final IOException e = assertThrows(IOException.class, () -> MedicalVolume.read(both, "", "3"));
        assertTrue(e.getMessage().contains("there is no series 3"), e.getMessage());
    }

    @Test
    void readsRunOneAtATimeFromManyThreads() throws Exception {
        final Path file = folder.resolve("shared.nii");
        writeNifti(file);
        final List<Thread> threads = new ArrayList<>();
        final List<Throwable> failures = java.util.Collections.synchronizedList(new ArrayList<>());
        for (int t = 0; t < 4; ++t) {
            threads.add(new Thread(() -> {
                try {
                    for (int i = 0; i < 20; ++i) {
                        try (MedicalVolume v = MedicalVolume.read(file)) {
                            assertEquals(2.0 * stored(6, 4, 3) - 50.0, v.getValue(6, 4, 3));
                        }
                        assertThrows(IOException.class, () -> MedicalVolume.read(folder.resolve("absent.nii")));
                    }
                } catch (Throwable e) {
                    failures.add(e);
                }
            }));
        }
        threads.forEach(Thread::start);
        for (Thread t : threads) {
            t.join(120_000);
            assertFalse(t.isAlive(), "a reading thread did not finish");
        }
        assertTrue(failures.isEmpty(), failures.toString());
    }

    @Test
    void theBuiltInPhantomIsACtAngiographyWithBrightVessels() {
        try (MedicalVolume phantom = MedicalVolume.phantom()) {
            assertEquals(256, phantom.getDimensionX());
            assertEquals(256, phantom.getDimensionY());
            assertEquals(192, phantom.getDimensionZ());
            assertArrayEquals(new double[] {1.25, 1.25, 2.0}, phantom.getSpacing());
            assertEquals("CT", phantom.getModality());
            assertEquals(1.0, phantom.getRescaleSlope(100));
            assertEquals(-1024.0, phantom.getRescaleIntercept(100));
            assertTrue(phantom.getFileInfo().isEmpty());
            int lowest = 65535, highest = 0;
            for (short s : phantom.getVoxels()) {
                lowest = Math.min(lowest, s & 0xffff);
                highest = Math.max(highest, s & 0xffff);
            }
            assertEquals(-1000, lowest - 1024, "air");
            assertTrue(highest - 1024 >= 430, "contrast and bone: " + (highest - 1024));
            try (MipRenderer renderer = TestVolumes.rendererFor(phantom)) {
                final RenderedImage image = renderer.render();
                assertTrue(image.getPixels()[TestVolumes.brightest(image)] >= 430, "the MIP shows the vessels");
            }
        }
        try (MedicalVolume small = MedicalVolume.phantom(64, 64, 48)) {
            assertArrayEquals(new double[] {5.0, 5.0, 8.0}, small.getSpacing(), "the same field of view");
        }
        assertThrows(IllegalArgumentException.class, () -> MedicalVolume.phantom(0, 64, 64));
        assertThrows(IllegalArgumentException.class, () -> MedicalVolume.phantom(64, 2049, 64));
    }
}
