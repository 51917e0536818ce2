package com.velorn.mip.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;

/** What the viewer's tests compare with the vlmip tool need: a view painted off screen, and the tool's run. */
final class OffScreen {
    private OffScreen() {}

    /** The view painted into an image of its size, as the screen would show it. */
    static BufferedImage paint(MipView view) {
        final BufferedImage canvas = new BufferedImage(view.getWidth(), view.getHeight(), BufferedImage.TYPE_INT_RGB);
        final Graphics2D g = canvas.createGraphics();
        try {
            view.paint(g);
        } finally {
            g.dispose();
        }
        return canvas;
    }

    /** Runs the vlmip tool at path with arguments, which must succeed; its output and errors. */
    static String runTool(String path, String... arguments) throws IOException, InterruptedException {
        final String[] command = new String[arguments.length + 1];
        command[0] = path;
        System.arraycopy(arguments, 0, command, 1, arguments.length);
        final Process tool = new ProcessBuilder(command).redirectErrorStream(true).start();
        final String output = new String(tool.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(tool.waitFor(120, TimeUnit.SECONDS), "vlmip did not finish");
        assertEquals(0, tool.exitValue(), output);
        return output;
    }
}
