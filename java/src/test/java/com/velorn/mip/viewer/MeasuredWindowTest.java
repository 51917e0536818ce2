package com.velorn.mip.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.velorn.mip.ColourMap;
import com.velorn.mip.MedicalVolume;

import java.nio.file.Path;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The viewer's window for a volume that is not given one is the window the vlmip tool measures:
 * one rule, in the native library, for both. The view is painted off screen, so no display is
 * needed.
 */
class MeasuredWindowTest {
    private static final Pattern TOOL_WINDOW = Pattern.compile("window: auto \\(W ([-+0-9.e]+), L ([-+0-9.e]+):");

    @TempDir
    Path folder;

    @Test
    void theViewerMeasuresTheWindowTheToolMeasuresForTheSameVolume() throws Exception {
        final String vlmip = System.getProperty("vlmip.test.vlmip", "");
        assumeTrue(!vlmip.isEmpty(), "needs the vlmip tool, which this build leaves out");
        // The tool's first frame of the built-in phantom, 512 x 512 at 0 degrees, in its measured window.
        final String output = OffScreen.runTool(vlmip, "cine", "--size", "512x512", "--angles", "0:1:1", "--frames",
                                                folder.resolve("frames").toString());
        final Matcher printed = TOOL_WINDOW.matcher(output);
        assertTrue(printed.find(), output);
        final double toolWidth = Double.parseDouble(printed.group(1));
        final double toolLevel = Double.parseDouble(printed.group(2));

        try (MedicalVolume phantom = MedicalVolume.phantom()) {
            final MipView view = new MipView(phantom, status -> {});
            try {
                view.setSize(512, 512);
                view.setPreset(null);
                OffScreen.paint(view);
                final ColourMap window = view.colourMap();
                assertNotNull(window, "the view measured no window");
                // The tool prints six significant digits.
                assertEquals(toolWidth, window.getWidth(), 5e-6 * Math.abs(toolWidth), "width");
                assertEquals(toolLevel, window.getLevel(), 5e-6 * Math.abs(toolLevel), "level");
            } finally {
                view.dispose();
            }
        }
    }

}
