package com.velorn.mip.viewer;

import com.velorn.mip.ColourMap;
import com.velorn.mip.MedicalVolume;
import com.velorn.mip.MipRenderer;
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
import java.util.function.Consumer;
import javax.swing.JComponent;
import javax.swing.SwingUtilities;

/**
 * The viewport of the viewer: draws the MIP of a volume and turns mouse and keys into renderer
 * calls. Left drag turns the volume, right drag pans, the wheel zooms, a click picks the voxel
 * under the pointer; keys 1 to 5 choose a window preset, 0 the window measured over the turn
 * ({@link ColourMap#automatic(MipRenderer)}), W the file's own window, A turns about the next
 * patient axis, F flips, R resets (the whole turn fitted, upright), the arrows turn. Volumes start
 * in the window their file gives (a DICOM series' Window Width and Center), else CT volumes in the
 * angiography window and others in the measured one. Use on the event dispatch thread only.
 */
public final class MipView extends JComponent {
    private static final long serialVersionUID = 1L;
    /** Degrees of turn per pixel of horizontal drag. */
    private static final double DEGREES_PER_PIXEL = 0.5;
    /** A press and release closer than this many pixels is a click, not a drag. */
    private static final int CLICK_SLOP = 3;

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

    /** Shows volume turning about its head-foot axis. */
    MipView(MedicalVolume volume, Consumer<String> status) {
        this(volume, SpinAxis.HEAD_FOOT, status);
    }

    /** Shows volume; the view owns neither the volume nor the renderer, which it closes in dispose. */
    MipView(MedicalVolume volume, SpinAxis axis, Consumer<String> status) {
        this.volume = volume;
        this.status = status;
        this.renderer = new MipRenderer();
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

    /** Frees the renderer. */
    void dispose() {
        renderer.close();
    }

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
        renderer.setZoom(renderer.getFittingZoom());
        final int[] pan = renderer.getPan();
        renderer.pan(-pan[0], -pan[1]);
        renderer.setVerticalFlipping(renderer.getUprightFlipping());
        invalidateImage();
    }

    /** Turns about another patient axis, from the first view; a measured window is measured again. */
    public void setSpinAxis(SpinAxis axis) {
        renderer.setSpinAxis(axis);
        if (preset == null && !inFileWindow) colourMap = null;
        reset();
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
        }
        if (rendered == null) {
            rendered = renderer.render();
            shown = null;
            publishStatus();
        }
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
        // The zoom as viewers count it: 1 shows the whole turn, above 1 magnifies.
        status.accept(String.format(Locale.ROOT, "angle %d°  %s  zoom %.2f  window %s  |  %s",
                                    (int) Math.floor(angle + 0.5) % 360, renderer.getSpinAxis(),
                                    renderer.getFittingZoom() / renderer.getZoom(), window, lastPick));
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
            } else if (SwingUtilities.isLeftMouseButton(e) && dx != 0) {
                turn(dx * DEGREES_PER_PIXEL);
            }
        }

        @Override
        public void mouseReleased(MouseEvent e) {
            if (!dragged && SwingUtilities.isLeftMouseButton(e)) pickAt(e.getX(), e.getY());
        }

        @Override
        public void mouseWheelMoved(MouseWheelEvent e) {
            renderer.setZoom(renderer.getZoom() * Math.pow(1.1, e.getPreciseWheelRotation()));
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
                renderer.setVerticalFlipping(!renderer.isVerticalFlipping());
                invalidateImage();
            } else if (code == KeyEvent.VK_R) {
                reset();
            } else if (code == KeyEvent.VK_LEFT || code == KeyEvent.VK_RIGHT) {
                final double step = e.isShiftDown() ? 10.0 : 1.0;
                turn(code == KeyEvent.VK_LEFT ? -step : step);
            }
        }
    }
}
