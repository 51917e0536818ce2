package com.velorn.mip.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.velorn.mip.MedicalVolume;
import com.velorn.mip.ProjectionMode;

import java.awt.image.BufferedImage;
import java.nio.file.Path;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The viewer shows the depth mode in the colours the vlmip tool draws its frames in, pixel for
 * pixel, in front and from behind: one rule, in the native library, for both. Painted off screen,
 * so no display is needed.
 */
class DepthFramesTest {
    @TempDir
    Path folder;

    @Test
    void theViewersDepthFramesAreTheToolsWithoutAnnotations() throws Exception {
        final String vlmip = System.getProperty("vlmip.test.vlmip", "");
        assumeTrue(!vlmip.isEmpty(), "needs the vlmip tool, which this build leaves out");
        OffScreen.runTool(vlmip, "cine", "--mode", "depth", "--preset", "angio", "--size",
                          "160x128", "--angles", "0:360:200", "--no-annotations", "--frames",
                          folder.resolve("frames").toString());

        try (MedicalVolume phantom = MedicalVolume.phantom()) {
            final MipView view = new MipView(phantom, status -> {});
            try {
                view.setSize(160, 128);
                view.setMarksShown(false);
                view.setPreset(WindowPreset.ANGIOGRAPHY);
                view.setProjectionMode(ProjectionMode.DEPTH_OF_MAXIMUM);
                for (int frame = 0; frame < 2; ++frame) {
                    if (frame == 1) view.turn(200);
                    final BufferedImage expected =
                        ImageIO.read(folder.resolve("frames").resolve("frame-00" + frame + ".png").toFile());
                    final BufferedImage shown = OffScreen.paint(view);
                    int coloured = 0;
                    for (int y = 0; y < 128; ++y) {
                        for (int x = 0; x < 160; ++x) {
                            final int rgb = expected.getRGB(x, y) & 0xffffff;
                            assertEquals(rgb, shown.getRGB(x, y) & 0xffffff, "frame " + frame + " at " + x + ", " + y);
                            if (((rgb >> 16) & 0xff) != (rgb & 0xff)) ++coloured;
                        }
                    }
                    assertTrue(coloured > 100, "the frame is in colour: " + coloured + " pixels");
                }
            } finally {
                view.dispose();
            }
        }
    }

}
