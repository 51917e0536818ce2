package com.velorn.mip.viewer;

import com.velorn.mip.ColourMap;
import com.velorn.mip.MedicalVolume;
import com.velorn.mip.MipRenderer;
import com.velorn.mip.ProjectionMode;
import com.velorn.mip.ProjectionSampling;
import com.velorn.mip.RenderedImage;
import com.velorn.mip.SpinAxis;
import com.velorn.mip.VolumeFileInfo;
import com.velorn.mip.VoxelPick;

import java.awt.Color;
import java.awt.Dimension;
import java.awt.Graphics;
import java.awt.event.KeyAdapter;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.MouseWheelEvent;
import java.awt.image.BufferedImage;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.function.Consumer;
import javax.swing.JComponent;
import javax.swing.SwingUtilities;

/**
 * The viewport of the viewer: draws the projection of a volume and turns mouse and keys into
 * renderer calls. Left drag turns the volume, right drag pans, the wheel zooms, a click picks the
 * voxel under the pointer; keys 1 to 5 choose a window preset, 0 the window measured over the turn
 * in the projection mode shown ({@link ColourMap#automatic(MipRenderer)}), W the file's own
 * window, A turns about the next patient axis, F flips, R resets (the whole turn fitted, upright),
 * the arrows turn. M chooses the next projection mode (MIP, MinIP,
 * average), S turns a slab of {@value #DEFAULT_SLAB_MM} mm on and off, the brackets make it
 * thinner and thicker, and a drag with Shift held moves it away from the viewer (up) or towards
 * the viewer (down). Volumes start in the window their file gives (a DICOM series' Window Width
 * and Center), else CT volumes in the angiography window and others in the measured one.
 *
 * <p>After the first frame of each volume, axis, viewport, mode and slab, a thread of the view
 * projects the whole turn in the background ({@link MipRenderer#projectAnglesInBackground}),
 * nearest angles first, so that turning soon only fits cached projections; frames asked for
 * before it reaches their angle are projected as they come. While a Shift drag moves the slab,
 * whose every frame has a slab of its own, the fill waits for the release. Use on the event
 * dispatch thread only.
 */
public final class MipView extends JComponent {
    private static final long serialVersionUID = 1L;
    /** Degrees of turn per pixel of horizontal drag. */
    private static final double DEGREES_PER_PIXEL = 0.5;
    /** A press and release closer than this many pixels is a click, not a drag. */
    private static final int CLICK_SLOP = 3;
    /** The slab S turns on, and the steps of the bracket keys, in millimetres. */
    static final double DEFAULT_SLAB_MM = 20.0;
    private static final double SLAB_STEP_MM = 5.0;
    /** Millimetres the slab moves per pixel of a Shift drag. */
    static final double SLAB_MM_PER_PIXEL = 0.5;

    private final transient MipRenderer renderer;
    private final transient MedicalVolume volume;
    private final transient Consumer<String> status;
    private transient ColourMap colourMap;
    /** The window preset in use, or null for the measured window or the file's. */
    private WindowPreset preset;
    /** The window the file gives (a DICOM series' own), or null. */
    private final transient ColourMap fileWindow;
    /** Whether the window in use is fileWindow. */
    private boolean inFileWindow;
    private double angle;
    private int viewportWidth = -1;
    private int viewportHeight = -1;
    private transient RenderedImage rendered;
    private transient BufferedImage shown;
    private String lastPick = "click to pick a voxel";
    /** Projects whole turns in the background, one request at a time, the latest only. */
    private final transient ExecutorService filler = Executors.newSingleThreadExecutor(runnable -> {
        final Thread thread = new Thread(runnable, "MipView turn fill");
        thread.setDaemon(true);
        return thread;
    });
    /** Whether the projections of the turn are to be made again after the next frame. */
    private boolean fillWanted = true;
    private long fillRequests;
    private volatile long latestFillRequest;
    private transient CompletableFuture<Integer> fill = CompletableFuture.completedFuture(0);
    private boolean backgroundFill = true;
    /** While a Shift drag moves the slab, each frame has a slab of its own: the fill waits for the release. */
    private boolean movingSlab;

    /** Shows volume turning about its head-foot axis. */
    MipView(MedicalVolume volume, Consumer<String> status) {
        this(volume, SpinAxis.HEAD_FOOT, status);
    }

    /** Shows volume; the view owns neither the volume nor the renderer, which it closes in dispose. */
    MipView(MedicalVolume volume, SpinAxis axis, Consumer<String> status) {
        this.volume = volume;
        this.status = status;
        this.renderer = new MipRenderer();
        // Linear sampling: oblique views without the column table's fine stripes.
        renderer.setSampling(ProjectionSampling.LINEAR);
        renderer.setSpinAxis(axis);
        this.fileWindow = volume.getFileInfo().flatMap(VolumeFileInfo::window).orElse(null);
        if (fileWindow != null) useFileWindow();
        else if (isCt()) setPreset(WindowPreset.ANGIOGRAPHY);
        setPreferredSize(new Dimension(640, 560));
        setFocusable(true);
        setOpaque(true);

        final MouseAdapter mouse = new Mouse();
        addMouseListener(mouse);
        addMouseMotionListener(mouse);
        addMouseWheelListener(mouse);
        addKeyListener(new Keys());
    }

    /** Stops the background projection and frees the renderer. */
    void dispose() {
        latestFillRequest = -1;
        filler.shutdownNow();
        renderer.close();
    }

    /**
     * The background projection of the turn for the settings of the last frame: completes with
     * the number of projections it handed over (0 when newer settings made it stop early).
     */
    CompletableFuture<Integer> turnFill() { return fill; }

    /** Whether the turn is projected in the background (the default), for measuring the difference. */
    void setBackgroundFill(boolean on) { backgroundFill = on; }

    MipRenderer renderer() { return renderer; }
    RenderedImage lastImage() { return rendered; }
    /** The window in use, or null before the first image of the measured window. */
    ColourMap colourMap() { return colourMap; }

    public void turn(double degrees) {
        angle = ((angle + degrees) % 360.0 + 360.0) % 360.0;
        renderer.setAngularPosition(angle);
        invalidateImage();
    }

    /** A window preset, or null for the window measured over the turn. */
    public void setPreset(WindowPreset p) {
        preset = p;
        inFileWindow = false;
        colourMap = p == null ? null : p.colourMap();
        shown = null;
        repaint();
        publishStatus();
    }

    /** The window the file gives, a DICOM series' own, when it gives one (where the view starts). */
    public void useFileWindow() {
        if (fileWindow == null) return;
        setPreset(null);
        inFileWindow = true;
        colourMap = fileWindow;
        publishStatus();
    }

    /** The first view: angle 0, the whole turn fitted into the viewport, upright, not panned. */
    public void reset() {
        angle = 0.0;
        renderer.setAngularPosition(0.0);
        renderer.setMagnification(1.0);
        final int[] pan = renderer.getPan();
        renderer.pan(-pan[0], -pan[1]);
        renderer.setFlipped(false);
        invalidateImage();
    }

    /** Turns about another patient axis, from the first view; a measured window is measured again. */
    public void setSpinAxis(SpinAxis axis) {
        renderer.setSpinAxis(axis);
        if (preset == null && !inFileWindow) colourMap = null;
        fillWanted = true;
        reset();
    }

    /** Another projection mode; a measured window is measured again. */
    public void setProjectionMode(ProjectionMode mode) {
        renderer.setProjectionMode(mode);
        if (preset == null && !inFileWindow) colourMap = null;
        projectionsChanged();
    }

    /**
     * A slab of thickness millimetres, offset millimetres away from the viewer, or with a
     * thickness of 0 the whole depth.
     *
     * @throws IllegalArgumentException as {@link MipRenderer#setSlab}
     */
    public void setSlab(double thickness, double offset) {
        if (thickness == 0) {
            renderer.clearSlab();
        } else {
            renderer.setSlab(thickness, offset);
        }
        projectionsChanged();
    }

    private void projectionsChanged() {
        fillWanted = true;
        invalidateImage();
    }

    /** Moves the slab, when there is one, by millimetres away from the viewer. */
    private void moveSlab(double millimetres) {
        final double[] slab = renderer.getSlab();
        if (slab != null) setSlab(slab[0], slab[1] + millimetres);
    }

    /** Shows the voxel under viewport pixel (x, y), picked at the pixel's centre. */
    public String pickAt(int x, int y) {
        ensureRendered();
        final VoxelPick pick = renderer.pick(x + 0.5, y + 0.5);
        if (pick == null) {
            lastPick = "no voxel under (" + x + ", " + y + ")";
        } else {
            final String unit = isCt() ? " HU" : "";
            lastPick = String.format(Locale.ROOT, "voxel (%d, %d, %d) = %s%s (stored %d) at (%.1f, %.1f, %.1f) mm",
                                     pick.x(), pick.y(), pick.z(), formatValue(pick.value()), unit, pick.storedValue(),
                                     pick.patientX(), pick.patientY(), pick.patientZ());
        }
        publishStatus();
        return lastPick;
    }

    @Override
    protected void paintComponent(Graphics g) {
        ensureRendered();
        g.setColor(Color.BLACK);
        g.fillRect(0, 0, getWidth(), getHeight());
        if (rendered != null && rendered.getWidth() > 0 && rendered.getHeight() > 0) {
            if (colourMap == null) {
                // Measured over the turn in the mode shown: a minimum's window lies far below a maximum's.
                colourMap = ColourMap.automatic(renderer);
                publishStatus();
            }
            if (shown == null) shown = colourMap.toBufferedImage(rendered);
            g.drawImage(shown, rendered.getScreenX(), rendered.getScreenY(), null);
        }
    }

    private void ensureRendered() {
        if (getWidth() != viewportWidth || getHeight() != viewportHeight) {
            viewportWidth = getWidth();
            viewportHeight = getHeight();
            renderer.setViewport(0, 0, viewportWidth, viewportHeight);
            if (renderer.getVolume() == null) {
                renderer.setVolume(volume);
                reset();
            }
            rendered = null;
            fillWanted = true;
        }
        if (rendered == null) {
            rendered = renderer.render();
            shown = null;
            publishStatus();
            if (rendered != null && fillWanted && backgroundFill && !movingSlab) startFill();
        }
    }

    /**
     * Projects the whole turn in the background, from the angle shown outwards. A request made
     * while an earlier one runs waits for it, which stops at its next group of angles since its
     * settings are gone; requests overtaken while waiting are skipped.
     */
    private void startFill() {
        fillWanted = false;
        // Views from behind of an offset slab have projections of their own.
        final double[] slab = renderer.getSlab();
        final int count = slab != null && slab[1] != 0 ? 360 : 180;
        final int start = (int) Math.floor(angle + 0.5) % count;
        final double[] angles = new double[count];
        for (int n = 0; n < count; ++n) {
            // start, start + 1, start - 1, start + 2, ...
            final int step = (n + 1) / 2 * (n % 2 == 1 ? 1 : -1);
            angles[n] = Math.floorMod(start + step, count);
        }
        final long request = ++fillRequests;
        latestFillRequest = request;
        final CompletableFuture<Integer> done = new CompletableFuture<>();
        fill = done;
        filler.execute(() -> {
            try {
                done.complete(request == latestFillRequest ? renderer.projectAnglesInBackground(angles) : 0);
            } catch (IllegalStateException closed) {
                done.complete(0);
            } catch (RuntimeException | Error e) {
                done.completeExceptionally(e);
            }
        });
    }

    private void invalidateImage() {
        rendered = null;
        repaint();
        publishStatus();
    }

    private void publishStatus() {
        final String window = preset != null ? preset.toString()
            : inFileWindow ? String.format(Locale.ROOT, "series (W %s L %s)", formatValue(colourMap.getWidth()),
                                           formatValue(colourMap.getLevel()))
            : colourMap == null ? "auto"
            : String.format(Locale.ROOT, "auto (W %d L %d)", Math.round(colourMap.getWidth()),
                            Math.round(colourMap.getLevel()));
        final double[] slab = renderer.getSlab();
        final String projection = renderer.getProjectionMode().label().toUpperCase(Locale.ROOT)
            + (slab == null ? "" : String.format(Locale.ROOT, " slab %.0f mm at %+.1f mm", slab[0], slab[1]));
        // The zoom as viewers count it: 1 shows the whole turn, above 1 magnifies.
        status.accept(String.format(Locale.ROOT, "angle %d°  %s  %s  zoom %.2f  window %s  |  %s",
                                    (int) Math.floor(angle + 0.5) % 360, renderer.getSpinAxis(), projection,
                                    renderer.getMagnification(), window, lastPick));
    }

    private boolean isCt() {
        return "CT".equals(volume.getModality());
    }

    private static String formatValue(double value) {
        return value == Math.rint(value) ? String.valueOf((long) value) : String.format(Locale.ROOT, "%.2f", value);
    }

    private final class Mouse extends MouseAdapter {
        private int pressX;
        private int pressY;
        private int lastX;
        private int lastY;
        private boolean dragged;

        @Override
        public void mousePressed(MouseEvent e) {
            requestFocusInWindow();
            pressX = lastX = e.getX();
            pressY = lastY = e.getY();
            dragged = false;
        }

        @Override
        public void mouseDragged(MouseEvent e) {
            if (Math.abs(e.getX() - pressX) > CLICK_SLOP || Math.abs(e.getY() - pressY) > CLICK_SLOP) dragged = true;
            if (!dragged) return;
            final int dx = e.getX() - lastX;
            final int dy = e.getY() - lastY;
            lastX = e.getX();
            lastY = e.getY();
            if (SwingUtilities.isRightMouseButton(e)) {
                renderer.pan(dx, dy);
                invalidateImage();
            } else if (SwingUtilities.isLeftMouseButton(e) && e.isShiftDown()) {
                movingSlab = true;
                if (dy != 0) moveSlab(-dy * SLAB_MM_PER_PIXEL);
            } else if (SwingUtilities.isLeftMouseButton(e) && dx != 0) {
                turn(dx * DEGREES_PER_PIXEL);
            }
        }

        @Override
        public void mouseReleased(MouseEvent e) {
            if (!dragged && SwingUtilities.isLeftMouseButton(e)) pickAt(e.getX(), e.getY());
            if (movingSlab) {
                movingSlab = false;
                // The frame of the slab let go of is shown or on its way; its fill starts now.
                ensureRendered();
                if (fillWanted && backgroundFill && rendered != null) startFill();
            }
        }

        @Override
        public void mouseWheelMoved(MouseWheelEvent e) {
            // Wheel down (a positive rotation) draws the volume smaller.
            final double wanted = renderer.getMagnification() / Math.pow(1.1, e.getPreciseWheelRotation());
            renderer.setMagnification(Math.max(MipRenderer.SMALLEST_MAGNIFICATION,
                                               Math.min(MipRenderer.LARGEST_MAGNIFICATION, wanted)));
            invalidateImage();
        }
    }

    private final class Keys extends KeyAdapter {
        @Override
        public void keyPressed(KeyEvent e) {
            final WindowPreset[] presets = WindowPreset.values();
            final int code = e.getKeyCode();
            if (code >= KeyEvent.VK_1 && code < KeyEvent.VK_1 + presets.length) {
                setPreset(presets[code - KeyEvent.VK_1]);
            } else if (code == KeyEvent.VK_0) {
                setPreset(null);
            } else if (code == KeyEvent.VK_A) {
                final SpinAxis[] axes = SpinAxis.values();
                setSpinAxis(axes[(renderer.getSpinAxis().ordinal() + 1) % axes.length]);
            } else if (code == KeyEvent.VK_W) {
                useFileWindow();
            } else if (code == KeyEvent.VK_F) {
                renderer.setFlipped(!renderer.isFlipped());
                invalidateImage();
            } else if (code == KeyEvent.VK_R) {
                reset();
            } else if (code == KeyEvent.VK_M) {
                final ProjectionMode[] modes = ProjectionMode.values();
                setProjectionMode(modes[(renderer.getProjectionMode().ordinal() + 1) % modes.length]);
            } else if (code == KeyEvent.VK_S) {
                setSlab(renderer.getSlab() == null ? DEFAULT_SLAB_MM : 0, 0);
            } else if (code == KeyEvent.VK_OPEN_BRACKET || code == KeyEvent.VK_CLOSE_BRACKET) {
                final double[] slab = renderer.getSlab();
                if (slab != null) {
                    final double step = code == KeyEvent.VK_OPEN_BRACKET ? -SLAB_STEP_MM : SLAB_STEP_MM;
                    setSlab(Math.max(SLAB_STEP_MM, slab[0] + step), slab[1]);
                }
            } else if (code == KeyEvent.VK_LEFT || code == KeyEvent.VK_RIGHT) {
                final double step = e.isShiftDown() ? 10.0 : 1.0;
                turn(code == KeyEvent.VK_LEFT ? -step : step);
            }
        }
    }
}
