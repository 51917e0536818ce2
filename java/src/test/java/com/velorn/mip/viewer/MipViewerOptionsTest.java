package com.velorn.mip.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.velorn.mip.DicomTestFiles;
import com.velorn.mip.MedicalVolume;
import com.velorn.mip.SpinAxis;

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

    @ParameterizedTest
    @ValueSource(strings = {"--phantom", "--phantom x", "--phantom 4", "--phantom 2000", "--modality", "--fast", "--axis", "--axis sagittal",
                            "a.nii b.nii", "a.nii --phantom 64", "--series", "--series 2"})
    void nonsenseIsRefusedWithTheReason(String line) {
        final IllegalArgumentException e =
            assertThrows(IllegalArgumentException.class, () -> MipViewer.Options.parse(line.split(" ")));
        assertTrue(e.getMessage() != null && !e.getMessage().isEmpty(), line);
    }
}
