package com.velorn.mip.viewer;

import com.velorn.mip.MedicalVolume;
import com.velorn.mip.NativeLibrary;
import com.velorn.mip.SpinAxis;

import java.awt.AWTError;
import java.awt.BorderLayout;
import java.awt.GraphicsEnvironment;
import java.awt.GridLayout;
import java.awt.HeadlessException;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import javax.swing.BorderFactory;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * A small Swing viewer of rotating MIPs: {@code java -jar vlmip.jar [FILE|FOLDER]} shows a NIfTI
 * file or a DICOM series, and without one the built-in CT angiography phantom. Left drag turns the
 * volume about the patient's head-foot axis (--axis for another; A in the viewer turns about the
 * next), right drag pans, the wheel zooms, a click shows the picked voxel, its value and its
 * patient position in the status lines; the keys ({@code --help} lists them) choose the window,
 * flip, reset, turn, choose the projection mode and the slab, and show or hide the orientation
 * letters and the scale bar. After the first frame the viewer projects the whole turn in the
 * background, so that turning soon only fits cached projections.
 */
public final class MipViewer {
    private static final int DEFAULT_PHANTOM_SIZE = 256;
    private static final String USAGE = String.join("\n",
        "usage: java -jar vlmip.jar [FILE | FOLDER] [--modality CODE] [--series UID|N] [--volume N] [--axis AXIS]",
        "                           [--phantom SIZE]",
        "  FILE             a NIfTI file (.nii, .nii.gz, .hdr/.img) or a DICOM file",
        "  FOLDER           a folder holding DICOM series",
        "  --modality CODE  the modality of a NIfTI file whose header does not say (CT, MR, ...)",
        "  --series UID|N   the series of a DICOM folder: its UID, or its number as 'vlmip info' lists them",
        "  --volume N       the volume of a 4-D study (a 4-D NIfTI file, a DICOM series taken at several times),",
        "                   from 0 as 'vlmip info' lists them (default: the first)",
        "  --axis AXIS      the patient axis to turn about: head-foot (default), anterior-posterior, left-right",
        "  --phantom SIZE   the built-in phantom on SIZE x SIZE x (3 SIZE / 4) voxels, SIZE from 8 to 1024",
        "Without a file or folder the viewer shows the built-in CT angiography phantom ("
            + DEFAULT_PHANTOM_SIZE + " x " + DEFAULT_PHANTOM_SIZE + " x " + DEFAULT_PHANTOM_SIZE * 3 / 4 + " voxels).",
        "",
        "In the window: left drag turns, right drag pans, the wheel zooms, a click picks the voxel under the pointer,",
        "a drag with Shift held moves the slab. Keys, as soon as the window opens:");

    /** What --help prints: the command line, the mouse and the keys. */
    static String usage() {
        return USAGE + "\n" + MipView.keyHelp();
    }

    /** --volume not given: the first volume, with the reader's note when there are more. */
    static final long FIRST_VOLUME = -1;

    /** What the command line asks for: a file or folder to read, else the phantom of a size. */
    record Options(Path path, String modality, String series, long volume, int phantomSize, SpinAxis axis) {
        /**
         * @throws IllegalArgumentException for arguments that make no sense, with the reason
         */
        static Options parse(String... args) {
            Path path = null;
            String modality = "";
            String series = "";
            long volume = FIRST_VOLUME;
            int size = DEFAULT_PHANTOM_SIZE;
            SpinAxis axis = SpinAxis.HEAD_FOOT;
            boolean phantom = false;
            for (int i = 0; i < args.length; ++i) {
                final String a = args[i];
                if (a.equals("--phantom") || a.equals("--modality") || a.equals("--series") || a.equals("--axis")
                    || a.equals("--volume")) {
                    if (i + 1 >= args.length) throw new IllegalArgumentException(a + " needs a value");
                    final String value = args[++i];
                    if (a.equals("--volume")) {
                        volume = parseVolume(value);
                        continue;
                    }
                    if (a.equals("--modality")) {
                        modality = value;
                        continue;
                    }
                    if (a.equals("--axis")) {
                        axis = SpinAxis.fromLabel(value);
                        continue;
                    }
                    if (a.equals("--series")) {
                        if (value.isEmpty()) throw new IllegalArgumentException("--series needs a UID or a number");
                        series = value;
                        continue;
                    }
                    try {
                        size = Integer.parseInt(value);
                    } catch (NumberFormatException e) {
                        size = -1;
                    }
                    if (size < 8 || size > 1024) {
                        throw new IllegalArgumentException("the phantom size must be a whole number from 8 to 1024, not "
                                                           + value);
                    }
                    phantom = true;
                } else if (a.startsWith("-")) {
                    throw new IllegalArgumentException("unknown option " + a);
                } else if (path != null) {
                    throw new IllegalArgumentException("one file or folder at a time, not also " + a);
                } else {
                    path = Paths.get(a);
                }
            }
            if (path != null && phantom) throw new IllegalArgumentException("a file or the phantom, not both");
            if (path == null && !series.isEmpty()) {
                throw new IllegalArgumentException("--series chooses among the series of a DICOM folder, not the phantom's");
            }
            if (path == null && volume > 0) {
                throw new IllegalArgumentException("--volume chooses among the volumes of a 4-D study; the phantom has one");
            }
            return new Options(path, modality, series, volume, size, axis);
        }

        private static long parseVolume(String value) {
            try {
                final long volume = Long.parseLong(value);
                if (volume >= 0) return volume;
            } catch (NumberFormatException e) {
                // said below
            }
            throw new IllegalArgumentException("--volume " + value + ": expected a volume number from 0");
        }

        /** The volume asked for, which the caller closes. */
        MedicalVolume open() throws IOException {
            if (path != null) {
                return volume == FIRST_VOLUME ? MedicalVolume.read(path, modality, series)
                                              : MedicalVolume.read(path, modality, series, volume);
            }
            return MedicalVolume.phantom(phantomSize, phantomSize, phantomSize * 3 / 4);
        }

        /**
         * The window's title: what is shown, and of a 4-D study which volume, counted as
         * {@code vlmip info} counts it ("volume 3 of 20 (--volume 2, t = 5 s)").
         */
        String title(MedicalVolume v) {
            final String what = path == null ? "CT angiography phantom"
                : path.getFileName() + v.getFileInfo().map(info -> " (" + info.format() + ")").orElse("");
            final String which = v.getFileInfo().filter(info -> info.volumesInFile() > 1)
                .map(info -> ", volume " + (info.volumeRead() + 1) + " of " + info.volumesInFile() + " (--volume "
                     + info.volumeRead() + info.volumeReadLabel().map(label -> ", " + label).orElse("") + ")")
                .orElse("");
            return "vlMip viewer - " + what + which + ", " + v.getDimensionX() + " x " + v.getDimensionY() + " x "
                + v.getDimensionZ() + " " + v.getModality();
        }
    }

    private final JFrame frame;
    private final MipView view;
    /**
     * The status in lines that each fit the window: the view (angle, axis, zoom), what it shows
     * (projection, slab, window) and the last pick.
     */
    private final JLabel[] status = {new JLabel(" "), new JLabel(" "), new JLabel(" ")};

    private MipViewer(MedicalVolume volume, SpinAxis axis, String title) {
        final JPanel lines = new JPanel(new GridLayout(status.length, 1));
        lines.setBorder(BorderFactory.createEmptyBorder(3, 6, 3, 6));
        for (JLabel line : status) lines.add(line);
        view = new MipView(volume, axis, this::showStatus);
        frame = new JFrame(title);
        frame.setDefaultCloseOperation(WindowConstants.DISPOSE_ON_CLOSE);
        frame.getContentPane().add(view, BorderLayout.CENTER);
        frame.getContentPane().add(lines, BorderLayout.SOUTH);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowOpened(WindowEvent e) {
                view.requestFocusInWindow();
            }

            @Override
            public void windowActivated(WindowEvent e) {
                view.requestFocusInWindow();
            }

            @Override
            public void windowClosed(WindowEvent e) {
                view.dispose();
            }
        });
        frame.pack();
        frame.setLocationRelativeTo(null);
    }

    private void showStatus(String text) {
        final String[] parts = text.split(java.util.regex.Pattern.quote(MipView.STATUS_SEPARATOR), status.length);
        for (int i = 0; i < status.length; ++i) status[i].setText(i < parts.length ? parts[i] : " ");
    }

    /**
     * Opens a viewer window on volume; call on the event dispatch thread. The volume stays the
     * caller's; the viewer's renderer is freed when the window closes.
     */
    public static MipViewer show(MedicalVolume volume, String title) {
        return show(volume, SpinAxis.HEAD_FOOT, title);
    }

    /** The same, turning the volume about axis. */
    public static MipViewer show(MedicalVolume volume, SpinAxis axis, String title) {
        final MipViewer viewer = new MipViewer(volume, axis, title);
        viewer.frame.setVisible(true);
        viewer.view.requestFocusInWindow();
        return viewer;
    }

    public JFrame getFrame() { return frame; }
    public MipView getView() { return view; }
    /** The status lines as one text, as the view gives it. */
    public String getStatusText() {
        final StringBuilder text = new StringBuilder(status[0].getText());
        for (int i = 1; i < status.length; ++i) text.append(MipView.STATUS_SEPARATOR).append(status[i].getText());
        return text.toString();
    }

    JLabel[] statusLines() { return status.clone(); }

    /** Closes the window and frees its renderer. */
    public void close() {
        frame.dispose();
    }

    /**
     * Why no window can be shown here, in a line, or null when one can: no display at all, or one
     * that cannot be reached.
     */
    static String displayProblem() {
        if (GraphicsEnvironment.isHeadless()) {
            return "there is no display to show the viewer on (DISPLAY is not set); 'vlmip cine' renders the same "
                + "turn into files without one";
        }
        try {
            GraphicsEnvironment.getLocalGraphicsEnvironment().getDefaultScreenDevice();
        } catch (AWTError | HeadlessException e) {
            return "cannot open the display " + System.getenv("DISPLAY") + ": " + e.getMessage();
        }
        return null;
    }

    public static void main(String[] args) {
        if (Arrays.asList(args).contains("--help") || Arrays.asList(args).contains("-h")) {
            System.out.print(usage());
            return;
        }
        final Options options;
        try {
            options = Options.parse(args);
        } catch (IllegalArgumentException e) {
            System.err.println("MipViewer: " + e.getMessage() + "\n" + USAGE);
            System.exit(2);
            return;
        }
        // The native library first, whose absence says where it was looked for; then the display,
        // before a study is read for nothing.
        NativeLibrary.load();
        final String noDisplay = displayProblem();
        if (noDisplay != null) {
            System.err.println("MipViewer: " + noDisplay);
            System.exit(1);
            return;
        }
        final MedicalVolume volume;
        try {
            volume = options.open();
        } catch (IOException | RuntimeException e) {
            System.err.println("MipViewer: " + e.getMessage());
            System.exit(1);
            return;
        }
        volume.getFileInfo().ifPresent(info -> info.notes().forEach(note -> System.err.println("MipViewer: " + note)));
        final String title = options.title(volume);
        SwingUtilities.invokeLater(() -> {
            final MipViewer viewer = show(volume, options.axis(), title);
            viewer.frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);
        });
    }
}
