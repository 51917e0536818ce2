package com.velorn.mip.viewer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import com.velorn.mip.ColourMap;
import com.velorn.mip.MedicalVolume;
import com.velorn.mip.MipRenderer;
import com.velorn.mip.ProjectionMode;
import com.velorn.mip.RenderedImage;
import com.velorn.mip.ScreenPoint;
import com.velorn.mip.ViewMarks;
import com.velorn.mip.VoxelPick;

import java.awt.AWTEvent;
import java.awt.Dimension;
import java.awt.GraphicsEnvironment;
import java.awt.Point;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.event.FocusAdapter;
import java.awt.event.FocusEvent;
import java.awt.event.InputEvent;
import java.awt.event.KeyAdapter;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.MouseWheelEvent;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.Callable;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Predicate;
import javax.imageio.ImageIO;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The viewer in a real window (CTest runs it under xvfb-run), driven by java.awt.Robot: it shows
 * the MIP, a drag turns it, a click picks, a number key changes the window.
 *
 * <p>Nothing here waits for a length of time. After each action of the Robot the test waits for
 * its last event to reach the view's listeners (the view's own handlers, added first, have then
 * handled it and everything before it); each capture follows a paint of the view and a round trip
 * to the X server, after which the screen holds the frame. The bound on a wait is one only a hang
 * reaches. Robot.waitForIdle is not used: without a window manager it can stall for seconds.
 */
class MipViewerTest {
    private static final long EVENT_BOUND_SECONDS = 120;

    private MedicalVolume volume;
    private MipViewer viewer;
    private Robot robot;
    /** The events of the view that the test waits for, in the order the view received them. */
    private final BlockingQueue<AWTEvent> arrived = new LinkedBlockingQueue<>();

    @BeforeEach
    void open() throws Exception {
        assumeFalse(GraphicsEnvironment.isHeadless(), "needs a display: CTest runs this under xvfb-run");
        robot = new Robot();
        robot.setAutoDelay(5);
        volume = MedicalVolume.phantom(128, 128, 96);
        viewer = show(volume, "MipViewerTest");
    }

    /**
     * Opens a viewer whose view reports its events to arrived, and returns once the window is on
     * the screen (the X server gave it the keyboard focus, which only a window it shows can have)
     * with its first frame.
     */
    private MipViewer show(MedicalVolume shown, String title) throws Exception {
        arrived.clear();
        final MipViewer opened = onEdt(() -> {
            final MipViewer v = MipViewer.show(shown, title);
            // In the task that opens the window, so that no event comes before the listeners.
            listen(v.getView());
            // The pictures are compared without the letters and the scale bar, which
            // theMarksAreTheLibrarysLettersAndScaleBar checks.
            v.getView().setMarksShown(false);
            return v;
        });
        awaitEvent(e -> e.getID() == FocusEvent.FOCUS_GAINED, "the view's keyboard focus");
        showFrame(opened);
        return opened;
    }

    private void listen(MipView view) {
        view.addFocusListener(new FocusAdapter() {
            @Override
            public void focusGained(FocusEvent e) {
                arrived.add(e);
            }
        });
        view.addKeyListener(new KeyAdapter() {
            @Override
            public void keyReleased(KeyEvent e) {
                arrived.add(e);
            }
        });
        final MouseAdapter mouse = new MouseAdapter() {
            @Override
            public void mouseReleased(MouseEvent e) {
                arrived.add(e);
            }

            @Override
            public void mouseWheelMoved(MouseWheelEvent e) {
                arrived.add(e);
            }
        };
        view.addMouseListener(mouse);
        view.addMouseWheelListener(mouse);
    }

    /** Takes the events that arrived until one is wanted; fails after the bound. */
    private void awaitEvent(Predicate<AWTEvent> wanted, String what) throws InterruptedException {
        final long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(EVENT_BOUND_SECONDS);
        for (;;) {
            final AWTEvent e = arrived.poll(deadline - System.nanoTime(), TimeUnit.NANOSECONDS);
            assertNotNull(e, "the view got no " + what + " in " + EVENT_BOUND_SECONDS + " s");
            if (wanted.test(e)) return;
        }
    }

    /** Sends what input does and waits until the view has handled it: up to its last key or button release. */
    private void act(Runnable input, Predicate<AWTEvent> last, String what) throws Exception {
        arrived.clear();
        input.run();
        awaitEvent(last, what);
    }

    private static Predicate<AWTEvent> keyReleased(int code) {
        return e -> e.getID() == KeyEvent.KEY_RELEASED && ((KeyEvent) e).getKeyCode() == code;
    }

    private static Predicate<AWTEvent> buttonReleased() {
        return e -> e.getID() == MouseEvent.MOUSE_RELEASED;
    }

    /**
     * Paints the view's frame for all it has handled, as a repaint would, and waits until the X
     * server has drawn it: a capture after this shows it.
     */
    private void showFrame() throws Exception {
        showFrame(viewer);
    }

    private static void showFrame(MipViewer shown) throws Exception {
        onEdt(() -> {
            shown.getView().paintImmediately(shown.getView().getBounds());
            return null;
        });
        Toolkit.getDefaultToolkit().sync(); // a round trip: the X server has done what was sent before it
    }

    @AfterEach
    void close() throws Exception {
        if (viewer != null) onEdt(() -> {
            viewer.close();
            return null;
        });
        if (volume != null) volume.close();
    }

    @Test
    void showsTheMipTurnsWhenDraggedAndPicksWhenClicked() throws Exception {
        final RenderedImage shown = onEdt(() -> viewer.getView().lastImage());
        assertNotNull(shown, "the viewer rendered an image");
        final Rectangle area = locateView(shown, WindowPreset.ANGIOGRAPHY.colourMap());
        final BufferedImage first = robot.createScreenCapture(area);
        save(first, "viewer-start.png");
        expectScreenShows(first, shown, WindowPreset.ANGIOGRAPHY);

        // A drag to the right turns the volume by half a degree per pixel.
        final Point centre = new Point(area.x + area.width / 2, area.y + area.height / 2);
        drag(centre, 80, InputEvent.BUTTON1_DOWN_MASK);
        showFrame();
        final RenderedImage turnedImage = onEdt(() -> viewer.getView().lastImage());
        final BufferedImage turned = captureShowing(turnedImage, WindowPreset.ANGIOGRAPHY.colourMap());
        save(turned, "viewer-turned.png");
        expectScreenShows(turned, turnedImage, WindowPreset.ANGIOGRAPHY);
        assertTrue(differingPixels(first, turned) > area.width * area.height / 50, "the drag changed the picture");
        assertTrue(onEdt(viewer::getStatusText).startsWith("angle 40°"), onEdt(viewer::getStatusText));

        // A click on the brightest pixel shows the voxel behind it.
        final int brightest = brightest(turnedImage);
        final int x = turnedImage.getScreenX() + brightest % turnedImage.getWidth();
        final int y = turnedImage.getScreenY() + brightest / turnedImage.getWidth();
        act(() -> {
            robot.mouseMove(area.x + x, area.y + y);
            robot.mousePress(InputEvent.BUTTON1_DOWN_MASK);
            robot.mouseRelease(InputEvent.BUTTON1_DOWN_MASK);
        }, buttonReleased(), "release of the click");
        final String status = onEdt(viewer::getStatusText);
        // The view picks at the pixel's centre.
        final VoxelPick expected = onEdt(() -> viewer.getView().renderer().pick(x + 0.5, y + 0.5));
        assertNotNull(expected);
        assertTrue(status.contains(String.format("voxel (%d, %d, %d) = %d HU", expected.x(), expected.y(), expected.z(),
                                                 (long) expected.value())),
                   status + " should show " + expected);
        assertTrue(expected.value() >= 350, "the brightest pixel shows contrast or bone: " + expected);

        // Key 2 switches to the bone window.
        press(KeyEvent.VK_2);
        showFrame();
        assertTrue(onEdt(viewer::getStatusText).contains("window Bone"), onEdt(viewer::getStatusText));
        final RenderedImage boneImage = onEdt(() -> viewer.getView().lastImage());
        final BufferedImage bone = captureShowing(boneImage, WindowPreset.BONE.colourMap());
        save(bone, "viewer-bone-window.png");
        expectScreenShows(bone, boneImage, WindowPreset.BONE);
    }

    @Test
    void rightDragPansAndTheWheelZooms() throws Exception {
        final RenderedImage start = onEdt(() -> viewer.getView().lastImage());
        final Rectangle area = locateView(start, WindowPreset.ANGIOGRAPHY.colourMap());
        // The image is the part of the picture inside the view, so the picture's place and scale
        // are read from where the volume's voxels land.
        final ScreenPoint startCentre = screenPointOf(64, 64, 48);
        final double startSpan = screenPointOf(127, 64, 48).x() - screenPointOf(0, 64, 48).x();
        drag(new Point(area.x + area.width / 2, area.y + area.height / 2), 40, InputEvent.BUTTON3_DOWN_MASK);
        showFrame();
        final ScreenPoint pannedCentre = screenPointOf(64, 64, 48);
        assertEquals(startCentre.x() + 40, pannedCentre.x(), 1e-9, "a right drag pans with the pointer");
        assertEquals(startCentre.y(), pannedCentre.y(), 1e-9);
        final double pannedSpan = screenPointOf(127, 64, 48).x() - screenPointOf(0, 64, 48).x();
        assertEquals(startSpan, pannedSpan, 1e-9);

        final int[] notches = {0};
        act(() -> robot.mouseWheel(3),
            e -> e.getID() == MouseEvent.MOUSE_WHEEL && (notches[0] += ((MouseWheelEvent) e).getWheelRotation()) >= 3,
            "three notches of the wheel");
        showFrame();
        final RenderedImage zoomed = onEdt(() -> viewer.getView().lastImage());
        final double zoomedSpan = screenPointOf(127, 64, 48).x() - screenPointOf(0, 64, 48).x();
        assertTrue(Math.abs(zoomedSpan) < Math.abs(pannedSpan), "wheel down draws the volume smaller");
        expectScreenShows(captureShowing(zoomed, WindowPreset.ANGIOGRAPHY.colourMap()), zoomed,
                          WindowPreset.ANGIOGRAPHY);
    }

    /**
     * M switches the projection mode and a Shift drag moves the slab that S turned on; each frame
     * is the library's render for those settings. Once the background projection of the turn is
     * done, turning takes every frame from the cache.
     */
    @Test
    void theModeKeyAndAShiftDragOfTheSlabShowTheLibrarysRender() throws Exception {
        final ColourMap angio = WindowPreset.ANGIOGRAPHY.colourMap();
        locateView(onEdt(() -> viewer.getView().lastImage()), angio);
        final MipRenderer shown = onEdt(() -> viewer.getView().renderer());

        press(KeyEvent.VK_M);
        showFrame();
        assertEquals(ProjectionMode.MINIMUM, shown.getProjectionMode());
        assertTrue(onEdt(viewer::getStatusText).contains("MINIP"), onEdt(viewer::getStatusText));
        final RenderedImage minimum = onEdt(() -> viewer.getView().lastImage());
        assertArrayEquals(libraryRender(shown, 0).getPixels(), minimum.getPixels(), "the minimum");
        expectScreenShows(captureShowing(minimum, angio), minimum, angio);

        for (int k = 1; k < ProjectionMode.values().length; ++k) press(KeyEvent.VK_M);
        press(KeyEvent.VK_S);
        showFrame();
        assertEquals(ProjectionMode.MAXIMUM, shown.getProjectionMode(), "M went round the modes");
        assertArrayEquals(new double[] {MipView.DEFAULT_SLAB_MM, 0}, shown.getSlab());
        final Rectangle area = viewArea();
        final Point centre = new Point(area.x + area.width / 2, area.y + area.height / 2);
        act(() -> {
            robot.keyPress(KeyEvent.VK_SHIFT);
            dragVertically(centre, -40, InputEvent.BUTTON1_DOWN_MASK);
            robot.keyRelease(KeyEvent.VK_SHIFT);
        }, keyReleased(KeyEvent.VK_SHIFT), "release of Shift after the drag");
        showFrame();
        final double offset = 40 * MipView.SLAB_MM_PER_PIXEL;
        assertArrayEquals(new double[] {MipView.DEFAULT_SLAB_MM, offset}, shown.getSlab(), "dragged up: away");
        assertTrue(onEdt(viewer::getStatusText).startsWith("angle 0°"), "the Shift drag did not turn");
        final RenderedImage slab = onEdt(() -> viewer.getView().lastImage());
        assertArrayEquals(libraryRender(shown, 0).getPixels(), slab.getPixels(), "the moved slab");
        expectScreenShows(captureShowing(slab, angio), slab, angio);

        // The fill of the frame's settings: the whole turn, views from behind included (an offset slab).
        onEdt(() -> viewer.getView().turnFill()).get(EVENT_BOUND_SECONDS, TimeUnit.SECONDS);
        assertEquals(360, shown.getCachedProjectionCount());
        drag(centre, 60, InputEvent.BUTTON1_DOWN_MASK);
        showFrame();
        assertTrue(onEdt(viewer::getStatusText).startsWith("angle 30°"), onEdt(viewer::getStatusText));
        final RenderedImage turned = onEdt(() -> viewer.getView().lastImage());
        assertArrayEquals(libraryRender(shown, 30).getPixels(), turned.getPixels(), "turned with the slab");
        assertEquals(360, shown.getCachedProjectionCount(), "every frame of the turn came from the cache");
    }

    /** What a renderer of its own makes of the viewer's volume with the settings of shown at angle. */
    private RenderedImage libraryRender(MipRenderer shown, double angle) throws Exception {
        final Dimension size = onEdt(() -> viewer.getView().getSize());
        try (MipRenderer own = new MipRenderer()) {
            own.setViewport(0, 0, size.width, size.height);
            own.setSpinAxis(shown.getSpinAxis());
            own.setVolume(volume);
            own.setZoom(shown.getZoom());
            own.setVerticalFlipping(shown.isVerticalFlipping());
            own.setProjectionMode(shown.getProjectionMode());
            own.setSampling(shown.getSampling());
            final double[] slab = shown.getSlab();
            if (slab != null) own.setSlab(slab[0], slab[1]);
            own.setAngularPosition(angle);
            return own.render();
        }
    }

    private void press(int key) throws Exception {
        act(() -> {
            robot.keyPress(key);
            robot.keyRelease(key);
        }, keyReleased(key), "release of " + KeyEvent.getKeyText(key));
    }

    private void dragVertically(Point from, int dy, int button) {
        robot.mouseMove(from.x, from.y);
        robot.mousePress(button);
        for (int step = 1; step <= 10; ++step) robot.mouseMove(from.x, from.y + dy * step / 10);
        robot.mouseRelease(button);
    }

    /** Where the viewer's last image shows voxel (i, j, k). */
    private ScreenPoint screenPointOf(double i, double j, double k) throws Exception {
        return onEdt(() -> viewer.getView().renderer().screenPoint(i, j, k));
    }

    @Test
    void aVolumeThatIsNotCtStartsInTheMeasuredWindow() throws Exception {
        onEdt(() -> {
            viewer.close();
            return null;
        });
        final int n = 40;
        final short[] voxels = new short[n * n * n];
        for (int i = 0; i < voxels.length; ++i) voxels[i] = (short) (i % n * 10 + i / (n * n)); // 10 x + z
        volume.close();
        volume = MedicalVolume.builder(n, n, n).voxels(voxels).modality("MR").build();
        viewer = show(volume, "MR");
        final String status = onEdt(viewer::getStatusText);
        assertTrue(status.contains("window auto (W "), status);
        // The window the library measures over the turn (the vlmip tool's rule).
        final RenderedImage image = onEdt(() -> viewer.getView().lastImage());
        final ColourMap measured = onEdt(() -> ColourMap.automatic(viewer.getView().renderer()));
        expectScreenShowsSaved(image, measured, "viewer-mr-measured-window.png");

        press(KeyEvent.VK_1);
        showFrame();
        assertTrue(onEdt(viewer::getStatusText).contains("window Angio"), onEdt(viewer::getStatusText));
        expectScreenShowsSaved(image, WindowPreset.ANGIOGRAPHY.colourMap(), "viewer-mr-angio-window.png");
    }

    /**
     * The letters at the edges and the scale bar are the native library's marks of the image
     * shown (the vlmip tool's rule), drawn over the picture where they belong; I hides them.
     */
    @Test
    void theMarksAreTheLibrarysLettersAndScaleBar() throws Exception {
        final RenderedImage image = onEdt(() -> viewer.getView().lastImage());
        final ColourMap angio = WindowPreset.ANGIOGRAPHY.colourMap();
        // Found while the screen shows the picture alone.
        final Rectangle area = locateView(image, angio);
        final BufferedImage plain = robot.createScreenCapture(area);
        expectScreenShows(plain, image, angio);
        press(KeyEvent.VK_I);
        showFrame();
        assertTrue(onEdt(() -> viewer.getView().marksShown()), "I shows the marks");
        final BufferedImage marked = robot.createScreenCapture(area);
        save(marked, "viewer-marks.png");

        final ViewMarks marks = onEdt(() -> viewer.getView().marks());
        assertEquals(marks, onEdt(() -> viewer.getView().renderer().viewMarks()));
        // The phantom's patient axes run along its grid: at 0 degrees the patient's right on the left.
        assertEquals(List.of("R", "L", "H", "F"), List.of(marks.left(), marks.right(), marks.top(), marks.bottom()));
        assertTrue(marks.scaleBarMillimetres() > 0 && marks.scaleBarPixels() <= area.width / 4, marks.toString());

        // Only the marks differ, and they lie where they belong: each letter by the middle of its
        // edge, the bar the longest white run of the lowest quarter, its length in pixels.
        final int w = area.width, h = area.height;
        final int[][] where = {{0, w / 5, h / 3, 2 * h / 3}, {4 * w / 5, w, h / 3, 2 * h / 3},
                               {w / 3, 2 * w / 3, 0, h / 5}, {w / 3, 2 * w / 3, 4 * h / 5, h}};
        for (int[] r : where) {
            int changed = 0;
            for (int y = r[2]; y < r[3]; ++y)
                for (int x = r[0]; x < r[1]; ++x)
                    if (marked.getRGB(x, y) != plain.getRGB(x, y)) ++changed;
            assertTrue(changed > 10, "a letter in " + Arrays.toString(r) + ": " + changed + " pixels");
        }
        int longest = 0;
        for (int y = 3 * h / 4; y < h; ++y) {
            int run = 0;
            for (int x = 0; x < w; ++x) {
                final boolean bar = (marked.getRGB(x, y) & 0xffffff) == 0xffffff && marked.getRGB(x, y) != plain.getRGB(x, y);
                run = bar ? run + 1 : 0;
                longest = Math.max(longest, run);
            }
        }
        assertEquals(marks.scaleBarPixels(), longest, 1, "the bar of " + marks.scaleBarMillimetres() + " mm");

        // A quarter turn and a flip move the letters as the picture moves.
        onEdt(() -> {
            viewer.getView().turn(90);
            viewer.getView().paintImmediately(viewer.getView().getBounds());
            return null;
        });
        final ViewMarks turned = onEdt(() -> viewer.getView().marks());
        assertEquals(List.of("P", "A", "H", "F"), List.of(turned.left(), turned.right(), turned.top(), turned.bottom()));
        press(KeyEvent.VK_F);
        showFrame();
        final ViewMarks flipped = onEdt(() -> viewer.getView().marks());
        assertEquals(List.of("F", "H"), List.of(flipped.top(), flipped.bottom()));
    }

    /** The keys work wherever the focus lies in the viewer's window, not only on the view. */
    @Test
    void theKeysWorkWhereverTheFocusLiesInTheWindow() throws Exception {
        final javax.swing.JLabel elsewhere = onEdt(() -> viewer.statusLines()[2]);
        onEdt(() -> {
            elsewhere.setFocusable(true);
            elsewhere.addFocusListener(new FocusAdapter() {
                @Override
                public void focusGained(FocusEvent e) {
                    arrived.add(e);
                }
            });
            elsewhere.addKeyListener(new KeyAdapter() {
                @Override
                public void keyReleased(KeyEvent e) {
                    arrived.add(e);
                }
            });
            arrived.clear();
            elsewhere.requestFocusInWindow();
            return null;
        });
        awaitEvent(e -> e.getID() == FocusEvent.FOCUS_GAINED && e.getSource() == elsewhere, "the label's focus");
        press(KeyEvent.VK_2);
        assertTrue(onEdt(viewer::getStatusText).contains("window Bone"), onEdt(viewer::getStatusText));
        press(KeyEvent.VK_RIGHT);
        assertTrue(onEdt(viewer::getStatusText).startsWith("angle 1°"), onEdt(viewer::getStatusText));
    }

    /**
     * Each status line fits the window at its first size, the longest state and pick included: an
     * axis of many letters, an offset slab, a measured window, a voxel far from the origin.
     */
    @Test
    void theStatusLinesFitTheWindow() throws Exception {
        press(KeyEvent.VK_A);
        press(KeyEvent.VK_M);
        press(KeyEvent.VK_0);
        onEdt(() -> {
            final MipView v = viewer.getView();
            v.setSlab(25, -12.5);
            v.turn(359);
            v.paintImmediately(v.getBounds());
            final RenderedImage image = v.lastImage();
            final int brightest = brightest(image);
            v.pickAt(image.getScreenX() + brightest % image.getWidth(), image.getScreenY() + brightest / image.getWidth());
            v.paintImmediately(v.getBounds());
            return null;
        });
        final String status = onEdt(viewer::getStatusText);
        assertTrue(status.contains("anterior-posterior") && status.contains("slab 25 mm at -12.5 mm")
                       && status.contains("window auto (W ") && status.contains("voxel ("), status);
        for (javax.swing.JLabel line : onEdt(viewer::statusLines)) {
            final int needed = onEdt(() -> line.getFontMetrics(line.getFont()).stringWidth(line.getText()));
            final int available = onEdt(() -> line.getWidth() - line.getInsets().left - line.getInsets().right);
            assertTrue(needed <= available, "'" + line.getText() + "' needs " + needed + " of " + available + " pixels");
        }
    }

    /** As expectScreenShows, keeping the capture under name. */
    private void expectScreenShowsSaved(RenderedImage image, ColourMap map, String name) throws Exception {
        final BufferedImage screen = captureShowing(image, map);
        save(screen, name);
        expectScreenShows(screen, image, map);
    }

    /** A capture of the view once the screen shows the colour-mapped image (see locateView). */
    private BufferedImage captureShowing(RenderedImage image, ColourMap map) throws Exception {
        return robot.createScreenCapture(locateView(image, map));
    }

    /**
     * Where the screen shows the view with the colour-mapped image (after showFrame), searched
     * over the whole screen: without a window manager a window that has just opened can be shown
     * elsewhere than Java reports. When the image is not found, the place Java reports, so that
     * the comparison that follows says what is wrong.
     */
    private Rectangle locateView(RenderedImage image, ColourMap map) throws Exception {
        final Dimension size = onEdt(() -> viewer.getView().getSize());
        final BufferedImage screen =
            robot.createScreenCapture(new Rectangle(Toolkit.getDefaultToolkit().getScreenSize()));
        final Point found = find(screen, expectedView(image, map, size), size);
        return found != null ? new Rectangle(found, size) : viewArea();
    }

    /** The view's pixels, 0xRRGGBB: the image's grey levels at its place and black around it. */
    private static int[] expectedView(RenderedImage image, ColourMap map, Dimension size) {
        final byte[] grey = map.apply(image);
        final int[] view = new int[size.width * size.height];
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                final int g = image.covers(x, y)
                    ? grey[(y - image.getScreenY()) * image.getWidth() + (x - image.getScreenX())] & 0xff
                    : 0;
                view[y * size.width + x] = g << 16 | g << 8 | g;
            }
        }
        return view;
    }

    /** The top left corner at which the screen holds exactly these pixels, or null. */
    private static Point find(BufferedImage screen, int[] view, Dimension size) {
        final int sw = screen.getWidth(), sh = screen.getHeight();
        final int[] pixels = screen.getRGB(0, 0, sw, sh, null, 0, sw);
        // A few bright pixels first, so that most places are ruled out at once.
        final int[] probes = new int[16];
        int probeCount = 0;
        for (int i = 0; i < view.length && probeCount < probes.length; i += Math.max(1, view.length / 4096)) {
            if ((view[i] & 0xff) > 40) probes[probeCount++] = i;
        }
        for (int oy = 0; oy + size.height <= sh; ++oy) {
            for (int ox = 0; ox + size.width <= sw; ++ox) {
                boolean candidate = true;
                for (int p = 0; p < probeCount && candidate; ++p) {
                    final int x = probes[p] % size.width, y = probes[p] / size.width;
                    candidate = (pixels[(oy + y) * sw + ox + x] & 0xffffff) == view[probes[p]];
                }
                if (candidate && matches(pixels, sw, ox, oy, view, size)) return new Point(ox, oy);
            }
        }
        return null;
    }

    private static boolean matches(int[] pixels, int sw, int ox, int oy, int[] view, Dimension size) {
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                if ((pixels[(oy + y) * sw + ox + x] & 0xffffff) != view[y * size.width + x]) return false;
            }
        }
        return true;
    }

    private static void expectScreenShows(BufferedImage screen, RenderedImage image, WindowPreset preset) {
        expectScreenShows(screen, image, preset.colourMap());
        int bright = 0;
        for (byte g : preset.colourMap().apply(image)) {
            // Bright in every preset: vessels and bone in the angio window, bone (700 HU) in the bone window.
            if ((g & 0xff) > 120) ++bright;
        }
        assertTrue(bright > 50, "the MIP shows bright vessels and bone: " + bright + " bright pixels");
    }

    /** The screen shows the image's grey levels at its place and black around it. */
    private static void expectScreenShows(BufferedImage screen, RenderedImage image, ColourMap map) {
        assertEquals(0, wrongPixels(screen, image, map), "pixels on screen that differ from the colour-mapped MIP");
    }

    private static int wrongPixels(BufferedImage screen, RenderedImage image, ColourMap map) {
        final byte[] grey = map.apply(image);
        int wrong = 0;
        for (int y = 0; y < screen.getHeight(); ++y) {
            for (int x = 0; x < screen.getWidth(); ++x) {
                final int rgb = screen.getRGB(x, y) & 0xffffff;
                final int expected = image.covers(x, y)
                    ? grey[(y - image.getScreenY()) * image.getWidth() + (x - image.getScreenX())] & 0xff
                    : 0;
                if (rgb != (expected << 16 | expected << 8 | expected)) ++wrong;
            }
        }
        return wrong;
    }

    private void drag(Point from, int dx, int button) throws Exception {
        act(() -> {
            robot.mouseMove(from.x, from.y);
            robot.mousePress(button);
            for (int step = 1; step <= 10; ++step) robot.mouseMove(from.x + dx * step / 10, from.y);
            robot.mouseRelease(button);
        }, buttonReleased(), "release of the drag");
    }

    private Rectangle viewArea() throws Exception {
        return onEdt(() -> new Rectangle(viewer.getView().getLocationOnScreen(), viewer.getView().getSize()));
    }

    private static int differingPixels(BufferedImage a, BufferedImage b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getRGB(x, y) != b.getRGB(x, y)) ++n;
        return n;
    }

    private static int brightest(RenderedImage image) {
        final float[] p = image.getPixels();
        int best = 0;
        for (int i = 1; i < p.length; ++i)
            if (p[i] > p[best]) best = i;
        return best;
    }

    private static void save(BufferedImage image, String name) throws IOException {
        final String folder = System.getProperty("vlmip.test.output");
        if (folder == null) return;
        final Path dir = Files.createDirectories(Paths.get(folder));
        ImageIO.write(image, "png", new File(dir.toFile(), name));
    }

    private static <T> T onEdt(Callable<T> body) throws Exception {
        final AtomicReference<T> result = new AtomicReference<>();
        final AtomicReference<Exception> failure = new AtomicReference<>();
        SwingUtilities.invokeAndWait(() -> {
            try {
                result.set(body.call());
            } catch (Exception e) {
                failure.set(e);
            }
        });
        if (failure.get() != null) throw failure.get();
        return result.get();
    }
}
