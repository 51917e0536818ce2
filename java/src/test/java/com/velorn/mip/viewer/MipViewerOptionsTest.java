package com.velorn.mip.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velorn.mip.MedicalVolume;
import com.velorn.mip.SpinAxis;

import java.io.IOException;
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

    @ParameterizedTest
    @ValueSource(strings = {"--phantom", "--phantom x", "--phantom 4", "--phantom 2000", "--modality", "--fast", "--axis", "--axis sagittal",
                            "a.nii b.nii", "a.nii --phantom 64"})
    void nonsenseIsRefusedWithTheReason(String line) {
        final IllegalArgumentException e =
            assertThrows(IllegalArgumentException.class, () -> MipViewer.Options.parse(line.split(" ")));
        assertTrue(e.getMessage() != null && !e.getMessage().isEmpty(), line);
    }
}
