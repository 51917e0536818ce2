package com.velorn.mip.viewer;

import com.velorn.mip.ColourMap;
import com.velorn.mip.MedicalVolume;
import com.velorn.mip.MipRenderer;
import com.velorn.mip.ProjectionMode;
import com.velorn.mip.ProjectionSampling;
import com.velorn.mip.RenderedImage;
import com.velorn.mip.SpinAxis;
import com.velorn.mip.VolumeFileInfo;
import com.velorn.mip.ViewMarks;
import com.velorn.mip.VoxelPick;

import java.awt.Color;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.event.ActionEvent;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.MouseWheelEvent;
import java.awt.image.BufferedImage;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.function.BiConsumer;
import java.util.function.Consumer;
import javax.swing.AbstractAction;
import javax.swing.JComponent;
import javax.swing.KeyStroke;
import javax.swing.SwingUtilities;

/**
 * The viewport of the viewer: draws the projection of a volume, with the patient-orientation
 * letters at its edges and a scale bar as the native library measures them ({@link ViewMarks}),
 * and turns mouse and keys into renderer calls. Left drag turns the volume, right drag pans, the
 * wheel zooms, a click picks the voxel under the pointer; the keys are those of {@link #KEYS}
 * (window presets, the measured and the file's window, the spin axis, flip, reset, turns, the
 * projection mode, a slab of {@value #DEFAULT_SLAB_MM} mm, the marks), taken wherever the focus
 * lies in the view's window, and a drag with Shift held moves the slab away from the viewer (up)
 * or towards the viewer (down). The first time M reaches the MinIP without a slab, it turns the
 * slab on: over the full depth a minimum shows mostly the air around the body; the slab goes
 * again when M moves on, unless it was changed meanwhile. Volumes whose file gives a window (a
 * DICOM series' Window Width and Center) start in it where it suits the picture and in the
 * measured one where it would saturate most of it, as the native library chooses for every
 * client ({@link MipRenderer#chooseWindow}); other CT volumes start in the angiography window and
 * the rest in the measured one.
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
    /**
     * Between the parts of the status text, each a line of the viewer's status: the view (angle,
     * axis, zoom), what it shows (projection, slab, window) and the last pick.
     */
    static final String STATUS_SEPARATOR = "  |  ";

    /**
     * A key of the viewer: what the help calls it, what it does, the strokes that press it and
     * what the view does for the stroke of that index.
     */
    record Key(String label, String does, List<KeyStroke> strokes, BiConsumer<MipView, Integer> action) {}

    private static KeyStroke stroke(int code) { return KeyStroke.getKeyStroke(code, 0); }

    /** The keys, in the order the help lists them. */
    static final List<Key> KEYS = List.of(
        new Key("1 to 5", "window presets: angio, bone, soft tissue, full range, lung",
                List.of(stroke(KeyEvent.VK_1), stroke(KeyEvent.VK_2), stroke(KeyEvent.VK_3), stroke(KeyEvent.VK_4),
                        stroke(KeyEvent.VK_5)),
                (v, i) -> v.setPreset(WindowPreset.values()[i])),
        new Key("0", "the window measured over the turn, in the mode shown", List.of(stroke(KeyEvent.VK_0)),
                (v, i) -> v.setPreset(null)),
        new Key("W", "the file's own window (a DICOM series' Window Width and Center)", List.of(stroke(KeyEvent.VK_W)),
                (v, i) -> v.useFileWindow()),
        new Key("A", "turn about the next patient axis", List.of(stroke(KeyEvent.VK_A)), (v, i) -> {
            final SpinAxis[] axes = SpinAxis.values();
            v.setSpinAxis(axes[(v.renderer.getSpinAxis().ordinal() + 1) % axes.length]);
        }),
        new Key("F", "flip upside down", List.of(stroke(KeyEvent.VK_F)), (v, i) -> {
            v.renderer.setFlipped(!v.renderer.isFlipped());
            v.invalidateImage();
        }),
        new Key("R", "reset: angle 0, the whole turn fitted, upright", List.of(stroke(KeyEvent.VK_R)),
                (v, i) -> v.reset()),
        new Key("Left, Right", "turn by 1 degree (with Shift 10)",
                List.of(stroke(KeyEvent.VK_LEFT), stroke(KeyEvent.VK_RIGHT),
                        KeyStroke.getKeyStroke(KeyEvent.VK_LEFT, InputEvent.SHIFT_DOWN_MASK),
                        KeyStroke.getKeyStroke(KeyEvent.VK_RIGHT, InputEvent.SHIFT_DOWN_MASK)),
                (v, i) -> v.turn((i % 2 == 0 ? -1.0 : 1.0) * (i >= 2 ? 10.0 : 1.0))),
        new Key("M", "the next projection mode: MIP, MinIP, average, MIDA, local maximum, depth in colour",
                List.of(stroke(KeyEvent.VK_M)),
                (v, i) -> v.nextProjectionMode()),
        new Key("S", "a slab of " + (int) DEFAULT_SLAB_MM + " mm on or off (Shift drag moves it)",
                List.of(stroke(KeyEvent.VK_S)),
                (v, i) -> v.setSlab(v.renderer.getSlab() == null ? DEFAULT_SLAB_MM : 0, 0)),
        new Key("[, ]", "a thinner or thicker slab, by " + (int) SLAB_STEP_MM + " mm",
                List.of(stroke(KeyEvent.VK_OPEN_BRACKET), stroke(KeyEvent.VK_CLOSE_BRACKET)), (v, i) -> {
                    final double[] slab = v.renderer.getSlab();
                    if (slab != null) v.setSlab(Math.max(SLAB_STEP_MM, slab[0] + (i == 0 ? -SLAB_STEP_MM : SLAB_STEP_MM)),
                                                slab[1]);
                }),
        new Key("I", "the orientation letters and the scale bar on or off", List.of(stroke(KeyEvent.VK_I)),
                (v, i) -> v.setMarksShown(!v.marksShown)));

    /** The keys as the help lists them, one a line. */
    static String keyHelp() {
        final StringBuilder text = new StringBuilder();
        for (Key k : KEYS) text.append(String.format(Locale.ROOT, "  %-12s %s%n", k.label(), k.does()));
        return text.toString();
    }

    private final transient MipRenderer renderer;
    private final transient MedicalVolume volume;
    private final transient Consumer<String> status;
    private transient ColourMap colourMap;
    /** The window preset in use, or null for the measured window or the file's. */
    private WindowPreset preset;
    /** The window the file gives (a DICOM series' own), or null. */
    private final transient ColourMap fileWindow;
    /** Whether the window in use is fileWindow, fixed (W). */
    private boolean inFileWindow;
    /**
     * Whether the window is the native library's choice between fileWindow and the measured one
     * (where the first start), and whether it has been chosen since the view started or the
     * projections changed; colourMap holds fileWindow until then.
     */
    private boolean choosing;
    private boolean chosen;
    /** Whether the choice passed fileWindow over. */
    private boolean fileWindowPassedOver;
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
    /** Whether M has reached the MinIP before, and the slab it turned on then, while that stands. */
    private boolean minimumReached;
    private double[] minimumSlab;
    private boolean marksShown = true;
    /** The marks of the image shown, or null. */
    private transient ViewMarks marks;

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
        renderer.setSeriesWindow(fileWindow);
        if (fileWindow != null) chooseWindow();
        else if (isCt()) setPreset(WindowPreset.ANGIOGRAPHY);
        setPreferredSize(new Dimension(640, 560));
        setFocusable(true);
        setOpaque(true);

        final MouseAdapter mouse = new Mouse();
        addMouseListener(mouse);
        addMouseMotionListener(mouse);
        addMouseWheelListener(mouse);
        // Bound in the window, not to the view's focus: the keys work from the moment the window
        // has the keyboard, whichever of its components holds the focus.
        for (Key k : KEYS) {
            for (int i = 0; i < k.strokes().size(); ++i) {
                final int index = i;
                final String name = k.label() + " " + i;
                getInputMap(WHEN_IN_FOCUSED_WINDOW).put(k.strokes().get(i), name);
                getActionMap().put(name, new AbstractAction() {
                    private static final long serialVersionUID = 1L;

                    @Override
                    public void actionPerformed(ActionEvent e) {
                        k.action().accept(MipView.this, index);
                    }
                });
            }
        }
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
    /** The marks of the image shown, as the native library measured them, or null before one. */
    ViewMarks marks() { return marks; }
    boolean marksShown() { return marksShown; }

    /** Shows the orientation letters and the scale bar over the picture, or not. */
    public void setMarksShown(boolean shown) {
        marksShown = shown;
        repaint();
    }

    public void turn(double degrees) {
        angle = ((angle + degrees) % 360.0 + 360.0) % 360.0;
        renderer.setAngularPosition(angle);
        invalidateImage();
    }

    /** A window preset, or null for the window measured over the turn. */
    public void setPreset(WindowPreset p) {
        preset = p;
        inFileWindow = false;
        choosing = false;
        colourMap = p == null ? null : p.colourMap();
        shown = null;
        repaint();
        publishStatus();
    }

    /**
     * The window the file gives, a DICOM series' own, where it suits the picture, else the one
     * measured over the turn, as the native library chooses ({@link MipRenderer#chooseWindow});
     * where the view starts when the file gives a window. The file's window until the first frame.
     */
    public void chooseWindow() {
        if (fileWindow == null) return;
        setPreset(null);
        choosing = true;
        chosen = false;
        colourMap = fileWindow;
        publishStatus();
    }

    /** The window the file gives, a DICOM series' own, when it gives one, even where it saturates. */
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
     * The next projection mode. The first time it reaches the MinIP without a slab, the slab of
     * {@value #DEFAULT_SLAB_MM} mm goes on with it, and off again with the next mode unless it was
     * changed meanwhile.
     */
    void nextProjectionMode() {
        final ProjectionMode[] modes = ProjectionMode.values();
        final ProjectionMode next = modes[(renderer.getProjectionMode().ordinal() + 1) % modes.length];
        final double[] slab = renderer.getSlab();
        if (minimumSlab != null && slab != null && Arrays.equals(slab, minimumSlab)) {
            renderer.clearSlab();
        }
        minimumSlab = null;
        setProjectionMode(next);
        if (next == ProjectionMode.MINIMUM && !minimumReached) {
            minimumReached = true;
            if (renderer.getSlab() == null) {
                setSlab(DEFAULT_SLAB_MM, 0);
                minimumSlab = renderer.getSlab();
            }
        }
    }

    /**
     * A slab of thickness millimetres, offset millimetres away from the viewer, or with a
     * thickness of 0 the whole depth.
     *
     * @throws IllegalArgumentException as {@link MipRenderer#setSlab}
     */
    public void setSlab(double thickness, double offset) {
        minimumSlab = null;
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
            if (choosing && (!chosen || colourMap == null)) {
                final MipRenderer.WindowChoice choice = renderer.chooseWindow();
                colourMap = choice.window();
                fileWindowPassedOver = !choice.series();
                chosen = true;
                shown = null;
                publishStatus();
            } else if (colourMap == null) {
                // Measured over the turn in the mode shown: a minimum's window lies far below a maximum's.
                colourMap = ColourMap.automatic(renderer);
                publishStatus();
            }
            if (renderer.getProjectionMode() == ProjectionMode.DEPTH_OF_MAXIMUM) {
                // The whole viewport in depth colours, as the vlmip tool draws its frames.
                if (shown == null) shown = depthImage(renderer.renderDepthFrame(colourMap.getWidth(), colourMap.getLevel()));
                g.drawImage(shown, 0, 0, null);
            } else {
                if (shown == null) shown = colourMap.toBufferedImage(rendered);
                g.drawImage(shown, rendered.getScreenX(), rendered.getScreenY(), null);
            }
        }
        if (marksShown && marks != null) drawMarks((Graphics2D) g, marks, getWidth(), getHeight());
    }

    /** The viewport's red, green, blue bytes as an image. */
    private BufferedImage depthImage(byte[] rgb) {
        final BufferedImage image = new BufferedImage(viewportWidth, viewportHeight, BufferedImage.TYPE_INT_RGB);
        final int[] packed = new int[viewportWidth * viewportHeight];
        for (int p = 0; p < packed.length && 3 * p + 2 < rgb.length; ++p) {
            packed[p] = (rgb[3 * p] & 0xff) << 16 | (rgb[3 * p + 1] & 0xff) << 8 | (rgb[3 * p + 2] & 0xff);
        }
        image.setRGB(0, 0, viewportWidth, viewportHeight, packed, 0, viewportWidth);
        return image;
    }

    /** Letters and bar grow with the viewport: one step up to 255 pixels, two up to 511, ... */
    static int markScale(int width, int height) {
        return Math.max(1, Math.min(width, height) / 256);
    }

    /**
     * The letters at the middle of the four edges and the scale bar with its length at the bottom
     * right, white with a black outline so that they read over any part of a MIP.
     */
    static void drawMarks(Graphics2D g, ViewMarks m, int width, int height) {
        final int scale = markScale(width, height);
        final int margin = 3 * scale + 2;
        g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 12 * scale));
        final FontMetrics f = g.getFontMetrics();
        final int middle = (height - f.getHeight()) / 2 + f.getAscent();
        outlined(g, m.left(), margin, middle);
        outlined(g, m.right(), width - margin - f.stringWidth(m.right()), middle);
        outlined(g, m.top(), (width - f.stringWidth(m.top())) / 2, margin + f.getAscent());
        outlined(g, m.bottom(), (width - f.stringWidth(m.bottom())) / 2, height - margin - f.getDescent());

        final int length = m.scaleBarPixels();
        if (m.scaleBarMillimetres() <= 0 || length <= 0) return;
        final int thickness = 2 * scale;
        final int right = width - margin, bottom = height - margin;
        g.setColor(Color.BLACK);
        g.fillRect(right - length - 1, bottom - thickness - 1, length + 2, thickness + 2);
        g.setColor(Color.WHITE);
        g.fillRect(right - length, bottom - thickness, length, thickness);
        final String label = formatValue(m.scaleBarMillimetres()) + " mm";
        outlined(g, label, right - f.stringWidth(label), bottom - thickness - 2 * scale - f.getDescent());
    }

    private static void outlined(Graphics2D g, String text, int x, int y) {
        if (text.isEmpty()) return;
        g.setColor(Color.BLACK);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0) g.drawString(text, x + dx, y + dy);
        g.setColor(Color.WHITE);
        g.drawString(text, x, y);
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
            marks = renderer.viewMarks();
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
        // Views from behind of an offset slab, and in the modes read front to back, have
        // projections of their own.
        final double[] slab = renderer.getSlab();
        final ProjectionMode mode = renderer.getProjectionMode();
        final boolean frontToBack = mode == ProjectionMode.MIDA || mode == ProjectionMode.LOCAL_MAXIMUM
            || mode == ProjectionMode.DEPTH_OF_MAXIMUM;
        final int count = (slab != null && slab[1] != 0) || frontToBack ? 360 : 180;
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
            : inFileWindow || (choosing && colourMap != null && !fileWindowPassedOver)
                ? String.format(Locale.ROOT, "series (W %s L %s)", formatValue(colourMap.getWidth()),
                                formatValue(colourMap.getLevel()))
            : choosing && colourMap != null
                ? String.format(Locale.ROOT, "auto (W %d L %d; the series' saturates)", Math.round(colourMap.getWidth()),
                                Math.round(colourMap.getLevel()))
            : colourMap == null ? "auto"
            : String.format(Locale.ROOT, "auto (W %d L %d)", Math.round(colourMap.getWidth()),
                            Math.round(colourMap.getLevel()));
        final double[] slab = renderer.getSlab();
        final ProjectionMode mode = renderer.getProjectionMode();
        final String projection = mode.label().toUpperCase(Locale.ROOT)
            + (mode == ProjectionMode.DEPTH_OF_MAXIMUM && renderer.getVolume() != null
                   ? String.format(Locale.ROOT, " (red near, blue far, over %.0f mm)", renderer.getDepthExtent()) : "")
            + (slab == null ? "" : String.format(Locale.ROOT, " slab %.0f mm at %+.1f mm", slab[0], slab[1]));
        // The zoom as viewers count it: 1 shows the whole turn, above 1 magnifies.
        status.accept(String.format(Locale.ROOT, "angle %d°  %s  zoom %.2f", (int) Math.floor(angle + 0.5) % 360,
                                    renderer.getSpinAxis(), renderer.getMagnification())
                      + STATUS_SEPARATOR + projection + "  window " + window + STATUS_SEPARATOR + lastPick);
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
}
