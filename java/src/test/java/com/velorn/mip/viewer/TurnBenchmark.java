package com.velorn.mip.viewer;

import com.velorn.mip.MedicalVolume;
import com.velorn.mip.MipRenderer;

import java.awt.event.InputEvent;
import java.awt.event.MouseEvent;
import java.util.Arrays;
import java.util.Locale;
import javax.swing.SwingUtilities;

/**
 * Times what a user waits for while turning (not a test: run by hand under a display, as
 * {@code java -cp ... com.velorn.mip.viewer.TurnBenchmark [NX NY NZ]}, the phantom on that grid,
 * 256 x 256 x 192 by default): the whole turn projected
 * together against one render per angle, and the viewer dragged through whole turns with and
 * without the background projection. Medians of a few runs; the ratios are what to compare.
 */
public final class TurnBenchmark {
    private static final int RUNS = 5;

    private TurnBenchmark() {}

    public static void main(String[] args) throws Exception {
        final int[] size = args.length == 3
            ? new int[] {Integer.parseInt(args[0]), Integer.parseInt(args[1]), Integer.parseInt(args[2])}
            : new int[] {256, 256, 192};
        try (MedicalVolume volume = MedicalVolume.phantom(size[0], size[1], size[2])) {
            System.out.printf(Locale.ROOT, "volume %d x %d x %d, %d processors%n", volume.getDimensionX(),
                              volume.getDimensionY(), volume.getDimensionZ(),
                              Runtime.getRuntime().availableProcessors());
            batchAgainstRenders(volume);
            viewerTurns(volume);
        }
    }

    private static void batchAgainstRenders(MedicalVolume volume) {
        final double[] turn = new double[180];
        for (int a = 0; a < turn.length; ++a) turn[a] = a;
        final double[] perAngle = new double[RUNS], batch = new double[RUNS], batchThenRenders = new double[RUNS],
                       background = new double[RUNS], cachedRenders = new double[RUNS];
        for (int run = 0; run < RUNS; ++run) {
            try (MipRenderer r = renderer(volume)) {
                final long t0 = System.nanoTime();
                for (double a : turn) {
                    r.setAngularPosition(a);
                    r.render();
                }
                perAngle[run] = seconds(t0);
                final long t1 = System.nanoTime();
                for (double a : turn) {
                    r.setAngularPosition(a);
                    r.render();
                }
                cachedRenders[run] = seconds(t1);
            }
            try (MipRenderer r = renderer(volume)) {
                final long t0 = System.nanoTime();
                r.projectAngles(turn);
                batch[run] = seconds(t0);
                for (double a : turn) {
                    r.setAngularPosition(a);
                    r.render();
                }
                batchThenRenders[run] = seconds(t0);
            }
            try (MipRenderer r = renderer(volume)) {
                final long t0 = System.nanoTime();
                r.projectAnglesInBackground(turn);
                background[run] = seconds(t0);
            }
        }
        final double reference = median(perAngle);
        System.out.printf(Locale.ROOT, "180 renders, one per angle:          %8.3f s  1.00%n", reference);
        report("180 renders of cached projections:", cachedRenders, reference);
        report("projectAngles of the 180:          ", batch, reference);
        report("projectAngles, then 180 renders:   ", batchThenRenders, reference);
        report("projectAnglesInBackground:         ", background, reference);
    }

    private static MipRenderer renderer(MedicalVolume volume) {
        final MipRenderer r = new MipRenderer();
        r.setViewport(0, 0, 512, 512);
        r.setVolume(volume);
        r.setZoom(r.getFittingZoom());
        return r;
    }

    /** Frames a second while dragging the viewer through three whole turns, a degree a frame. */
    private static void viewerTurns(MedicalVolume volume) throws Exception {
        for (boolean fill : new boolean[] {false, true}) {
            final double[][] fps = new double[3][RUNS];
            for (int run = 0; run < RUNS; ++run) {
                final MipViewer[] viewer = new MipViewer[1];
                SwingUtilities.invokeAndWait(() -> {
                    viewer[0] = MipViewer.show(volume, "TurnBenchmark");
                    viewer[0].getView().setBackgroundFill(fill);
                });
                final MipView view = viewer[0].getView();
                // The first frame, as the window opens.
                SwingUtilities.invokeAndWait(() -> view.paintImmediately(view.getBounds()));
                for (int turn = 0; turn < 3; ++turn) {
                    final double[] seconds = new double[1];
                    SwingUtilities.invokeAndWait(() -> seconds[0] = dragOneTurn(view));
                    fps[turn][run] = 360 / seconds[0];
                }
                SwingUtilities.invokeAndWait(viewer[0]::close);
            }
            System.out.printf(Locale.ROOT, "viewer %s background projection: first turn %.0f, second %.0f, third %.0f frames/s%n",
                              fill ? "with   " : "without", median(fps[0]), median(fps[1]), median(fps[2]));
        }
    }

    /** Drags the view through 360 degrees, 2 pixels (a degree) an event, painting each frame. */
    private static double dragOneTurn(MipView view) {
        final int y = view.getHeight() / 2;
        int x = 10;
        final long start = System.nanoTime();
        view.dispatchEvent(new MouseEvent(view, MouseEvent.MOUSE_PRESSED, System.currentTimeMillis(),
                                          InputEvent.BUTTON1_DOWN_MASK, x, y, 1, false, MouseEvent.BUTTON1));
        for (int frame = 0; frame < 360; ++frame) {
            x += 2;
            view.dispatchEvent(new MouseEvent(view, MouseEvent.MOUSE_DRAGGED, System.currentTimeMillis(),
                                              InputEvent.BUTTON1_DOWN_MASK, x, y, 0, false, MouseEvent.NOBUTTON));
            view.paintImmediately(view.getBounds());
        }
        view.dispatchEvent(new MouseEvent(view, MouseEvent.MOUSE_RELEASED, System.currentTimeMillis(), 0, x, y, 1,
                                          false, MouseEvent.BUTTON1));
        return seconds(start);
    }

    private static void report(String what, double[] runs, double reference) {
        final double m = median(runs);
        System.out.printf(Locale.ROOT, "%s %8.3f s  %.2f%n", what, m, m / reference);
    }

    private static double seconds(long start) {
        return (System.nanoTime() - start) * 1e-9;
    }

    private static double median(double[] values) {
        final double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }
}
