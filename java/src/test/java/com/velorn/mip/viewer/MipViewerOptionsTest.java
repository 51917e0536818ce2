package com.velorn.mip.viewer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.velorn.mip.ColourMap;
import com.velorn.mip.DicomTestFiles;
import com.velorn.mip.MedicalVolume;
import com.velorn.mip.SpinAxis;

import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The viewer's command line: what it opens, and what it refuses. */
class MipViewerOptionsTest {
    @TempDir
    Path folder;

    @Test
    void withoutAFileTheViewerOpensThePhantom() throws IOException {
        final MipViewer.Options defaults = MipViewer.Options.parse();
        assertNull(defaults.path());
        assertEquals(256, defaults.phantomSize());
        final MipViewer.Options small = MipViewer.Options.parse("--phantom", "16");
        try (MedicalVolume phantom = small.open()) {
            assertEquals(16, phantom.getDimensionX());
            assertEquals(12, phantom.getDimensionZ());
            assertEquals("CT", phantom.getModality());
            assertTrue(small.title(phantom).contains("phantom, 16 x 16 x 12 CT"), small.title(phantom));
        }
    }

    @Test
    void aFileIsReadWithTheModalityGivenAndAFileThatIsNotThereSaysSo() {
        final MipViewer.Options options = MipViewer.Options.parse("scan.nii.gz", "--modality", "MR");
        assertEquals(Paths.get("scan.nii.gz"), options.path());
        assertEquals("MR", options.modality());
        assertEquals(SpinAxis.HEAD_FOOT, options.axis());
        assertEquals(SpinAxis.LEFT_RIGHT, MipViewer.Options.parse("scan.nii.gz", "--axis", "left-right").axis());
        final Path missing = folder.resolve("absent.nii");
        final IOException e = assertThrows(IOException.class, () -> MipViewer.Options.parse(missing.toString()).open());
        assertTrue(e.getMessage().contains("absent.nii"), e.getMessage());
    }

    /** A DICOM series asked for by number starts in its own window; W returns to it, A keeps it. */
    @Test
    void aDicomSeriesIsChosenAndStartsInItsOwnWindow() throws Exception {
        final Path series = Files.createDirectory(folder.resolve("series"));
        assumeTrue(DicomTestFiles.writeSeries(series, "1.2.826.0.1.3680043.2.1125.79.1", 3,
                                              "(0028,1050) DS [40\\300]\n(0028,1051) DS [400\\1500]\n"),
                   "dcmtk's dump2dcm writes the series");
        DicomTestFiles.writeSeries(series, "1.2.826.0.1.3680043.2.1125.79.2", 4, "");
        final MipViewer.Options options = MipViewer.Options.parse(series.toString(), "--series", "1");
        assertEquals("1", options.series());
        try (MedicalVolume v = options.open()) {
            assertEquals(3, v.getDimensionZ());
            final MipView view = new MipView(v, text -> {});
            try {
                assertEquals(400.0, view.colourMap().getWidth());
                assertEquals(40.0, view.colourMap().getLevel());
                view.setPreset(WindowPreset.BONE);
                assertEquals(WindowPreset.BONE.colourMap().getWidth(), view.colourMap().getWidth());
                view.useFileWindow();
                assertEquals(400.0, view.colourMap().getWidth());
                view.setSpinAxis(SpinAxis.LEFT_RIGHT);
                assertEquals(400.0, view.colourMap().getWidth(), "another axis keeps the series' window");
            } finally {
                view.dispose();
            }
        }
    }

    /** --volume opens that volume of a series taken at several times, and the title says which it shows. */
    @Test
    void theVolumeAskedForIsShownAndTheTitleSaysWhichItIs() throws Exception {
        final Path series = Files.createDirectory(folder.resolve("phases"));
        for (int phase = 0; phase < 3; ++phase) {
            assumeTrue(DicomTestFiles.writePhase(series, "1.2.826.0.1.3680043.2.1125.79.4", phase, 3),
                       "dcmtk's dump2dcm writes the series");
        }
        final MipViewer.Options options = MipViewer.Options.parse(series.toString(), "--volume", "2");
        assertEquals(2, options.volume());
        try (MedicalVolume v = options.open()) {
            assertEquals(3, v.getDimensionZ());
            final String title = options.title(v);
            assertTrue(title.contains("(DICOM), volume 3 of 3 (--volume 2, temporal position 3), 7 x 5 x 3 CT"), title);
        }
        try (MedicalVolume first = MipViewer.Options.parse(series.toString()).open()) {
            final String title = MipViewer.Options.parse(series.toString()).title(first);
            assertTrue(title.contains("volume 1 of 3 (--volume 0, temporal position 1)"), title);
        }
        try (MedicalVolume phantom = MipViewer.Options.parse("--phantom", "16", "--volume", "0").open()) {
            assertTrue(!MipViewer.Options.parse().title(phantom).contains("volume"), "one volume: nothing to say");
        }
    }

    /**
     * A series' own window that would saturate the picture gives way to the measured one when the
     * first frame is drawn, as the native library chooses for every client; one that suits stays.
     */
    @ParameterizedTest
    @ValueSource(booleans = {true, false})
    void aSeriesWindowThatSaturatesThePictureGivesWayToTheMeasuredOne(boolean saturates) throws Exception {
        final Path series = Files.createDirectory(folder.resolve("series"));
        // The series holds -250 .. 96: a window from -305 to -295 draws it all white.
        final String window = saturates ? "(0028,1050) DS [-300]\n(0028,1051) DS [10]\n"
                                        : "(0028,1050) DS [0]\n(0028,1051) DS [4000]\n";
        assumeTrue(DicomTestFiles.writeSeries(series, "1.2.826.0.1.3680043.2.1125.79.3", 4, window),
                   "dcmtk's dump2dcm writes the series");
        try (MedicalVolume v = MipViewer.Options.parse(series.toString()).open()) {
            final String[] status = {""};
            final MipView view = new MipView(v, text -> status[0] = text);
            try {
                assertEquals(saturates ? 10.0 : 4000.0, view.colourMap().getWidth(), "the series' window until drawn");
                view.setSize(160, 120);
                final BufferedImage canvas = new BufferedImage(160, 120, BufferedImage.TYPE_INT_RGB);
                final Graphics2D g = canvas.createGraphics();
                view.paint(g);
                g.dispose();
                final ColourMap measured = ColourMap.automatic(view.renderer());
                assertEquals(saturates ? measured.getWidth() : 4000.0, view.colourMap().getWidth());
                assertEquals(saturates ? measured.getLevel() : 0.0, view.colourMap().getLevel());
                assertTrue(status[0].contains(saturates ? "window auto (W " : "window series (W 4000 L 0)"), status[0]);
                assertEquals(saturates, status[0].contains("the series' saturates"), status[0]);
                view.useFileWindow();
                assertEquals(saturates ? 10.0 : 4000.0, view.colourMap().getWidth(), "W: the series' window all the same");
            } finally {
                view.dispose();
            }
        }
    }

    /** --help lists the command line, the mouse and every key with what it does. */
    @Test
    void theHelpListsEveryKey() {
        final String help = MipViewer.usage();
        assertTrue(help.startsWith("usage: java -jar vlmip.jar"), help);
        assertTrue(help.contains("left drag turns, right drag pans, the wheel zooms"), help);
        for (MipView.Key key : MipView.KEYS) {
            assertTrue(help.contains("  " + key.label() + " ") && help.contains(key.does()), key.label() + " in\n" + help);
        }
        for (String key : new String[] {"1 to 5", "0", "W", "A", "F", "R", "Left, Right", "M", "S", "[, ]", "I"}) {
            assertTrue(MipView.KEYS.stream().anyMatch(k -> k.label().equals(key)), key);
        }
    }

    /**
     * Without a display the viewer says so in one line and fails, instead of a stack trace: with
     * no DISPLAY at all, and with one that is not there.
     */
    @ParameterizedTest
    @ValueSource(strings = {"", ":97"})
    void withoutADisplayOneLineSaysSo(String display) throws Exception {
        final ProcessBuilder launch = new ProcessBuilder(Paths.get(System.getProperty("java.home"), "bin", "java").toString(),
                                                         "-cp", System.getProperty("java.class.path"),
                                                         MipViewer.class.getName(), "--phantom", "16");
        if (display.isEmpty()) {
            launch.environment().remove("DISPLAY");
        } else {
            launch.environment().put("DISPLAY", display);
        }
        launch.redirectOutput(ProcessBuilder.Redirect.DISCARD);
        final Process viewer = launch.start();
        final String err = new String(viewer.getErrorStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        assertEquals(1, viewer.waitFor(), err);
        assertEquals(1, err.lines().count(), err);
        assertTrue(err.startsWith(display.isEmpty() ? "MipViewer: there is no display to show the viewer on"
                                                    : "MipViewer: cannot open the display :97"), err);
    }

    /** M goes through all six modes in their order and back, and the status line names each. */
    @Test
    void theModeKeyGoesThroughEveryModeAndTheStatusNamesIt() throws IOException {
        try (MedicalVolume phantom = MedicalVolume.phantom(32, 32, 24)) {
            final java.util.List<String> statuses = new java.util.ArrayList<>();
            final MipView view = new MipView(phantom, statuses::add);
            try {
                final MipView.Key m = MipView.KEYS.stream().filter(k -> k.label().equals("M")).findFirst().orElseThrow();
                final com.velorn.mip.ProjectionMode[] modes = com.velorn.mip.ProjectionMode.values();
                assertEquals(6, modes.length);
                for (int k = 1; k <= modes.length; ++k) {
                    m.action().accept(view, 0);
                    final com.velorn.mip.ProjectionMode expected = modes[k % modes.length];
                    assertEquals(expected, view.renderer().getProjectionMode());
                    final String status = statuses.get(statuses.size() - 1);
                    assertTrue(status.contains(MipView.STATUS_SEPARATOR
                                               + expected.label().toUpperCase(java.util.Locale.ROOT) + " "), status);
                }
                assertTrue(m.does().contains("MIDA") && m.does().contains("depth"), m.does());
            } finally {
                view.dispose();
            }
        }
    }

    /**
     * The first time M reaches the MinIP without a slab it turns the 20 mm slab on, which goes
     * again with the next mode; a slab of the user's own stays, and later rounds change no slab.
     */
    @Test
    void theFirstMinimumOfTheModeKeyComesWithASlab() throws IOException {
        try (MedicalVolume phantom = MedicalVolume.phantom(32, 32, 24)) {
            final MipView view = new MipView(phantom, text -> {});
            try {
                final MipView.Key m = MipView.KEYS.stream().filter(k -> k.label().equals("M")).findFirst().orElseThrow();
                m.action().accept(view, 0);
                assertEquals(com.velorn.mip.ProjectionMode.MINIMUM, view.renderer().getProjectionMode());
                assertArrayEquals(new double[] {MipView.DEFAULT_SLAB_MM, 0}, view.renderer().getSlab());
                m.action().accept(view, 0);
                assertNull(view.renderer().getSlab(), "the slab went with the MinIP");
                for (int k = 1; k < com.velorn.mip.ProjectionMode.values().length; ++k) m.action().accept(view, 0);
                assertEquals(com.velorn.mip.ProjectionMode.MINIMUM, view.renderer().getProjectionMode());
                assertNull(view.renderer().getSlab(), "only the first MinIP brings a slab");
            } finally {
                view.dispose();
            }
            final MipView own = new MipView(phantom, text -> {});
            try {
                own.setSlab(10, 2);
                MipView.KEYS.stream().filter(k -> k.label().equals("M")).findFirst().orElseThrow().action().accept(own, 0);
                assertArrayEquals(new double[] {10, 2}, own.renderer().getSlab(), "a slab of the user's own stays");
            } finally {
                own.dispose();
            }
            final MipView changed = new MipView(phantom, text -> {});
            try {
                final MipView.Key m = MipView.KEYS.stream().filter(k -> k.label().equals("M")).findFirst().orElseThrow();
                m.action().accept(changed, 0);
                changed.setSlab(30, 0);
                m.action().accept(changed, 0);
                assertArrayEquals(new double[] {30, 0}, changed.renderer().getSlab(), "a slab changed since stays");
            } finally {
                changed.dispose();
            }
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"--phantom", "--phantom x", "--phantom 4", "--phantom 2000", "--modality", "--fast", "--axis", "--axis sagittal",
                            "a.nii b.nii", "a.nii --phantom 64", "--series", "--series 2", "--volume", "a.nii --volume -1",
                            "a.nii --volume two", "a.nii --volume 1.5", "--volume 1"})
    void nonsenseIsRefusedWithTheReason(String line) {
        final IllegalArgumentException e =
            assertThrows(IllegalArgumentException.class, () -> MipViewer.Options.parse(line.split(" ")));
        assertTrue(e.getMessage() != null && !e.getMessage().isEmpty(), line);
    }
}
