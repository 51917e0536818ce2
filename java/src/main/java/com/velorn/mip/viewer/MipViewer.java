package com.velorn.mip.viewer;

import com.velorn.mip.MedicalVolume;
import com.velorn.mip.SpinAxis;

import java.awt.BorderLayout;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import javax.swing.BorderFactory;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * A small Swing viewer of rotating MIPs: {@code java -jar vlmip.jar [FILE|FOLDER]} shows a NIfTI
 * file or a DICOM series, and without one the built-in CT angiography phantom. Left drag turns the
 * volume about the patient's head-foot axis (--axis for another; A in the viewer turns about the
 * next), right drag pans, the wheel zooms, a click shows the picked voxel, its value and its
 * patient position in the status line; keys 1 to 5 choose the window (angio, bone, soft tissue,
 * full range, lung), 0 the window measured over the turn, F flips, R resets, the arrow keys turn;
 * M chooses the next projection mode (MIP, MinIP, average), S turns a 20 mm slab on and off, [ and
 * ] make it thinner and thicker, and a drag with Shift held moves it. After the first frame the
 * viewer projects the whole turn in the background, so that turning soon only fits cached
 * projections.
 */
public final class MipViewer {
    private static final int DEFAULT_PHANTOM_SIZE = 256;
    private static final String USAGE = String.join("\n",
        "usage: java -jar vlmip.jar [FILE | FOLDER] [--modality CODE] [--series UID|N] [--axis AXIS] [--phantom SIZE]",
        "  FILE             a NIfTI file (.nii, .nii.gz, .hdr/.img) or a DICOM file",
        "  FOLDER           a folder holding DICOM series",
        "  --modality CODE  the modality of a NIfTI file whose header does not say (CT, MR, ...)",
        "  --series UID|N   the series of a DICOM folder: its UID, or its number as 'vlmip info' lists them",
        "  --axis AXIS      the patient axis to turn about: head-foot (default), anterior-posterior, left-right",
        "  --phantom SIZE   the built-in phantom on SIZE x SIZE x (3 SIZE / 4) voxels, SIZE from 8 to 1024",
        "Without a file or folder the viewer shows the built-in CT angiography phantom ("
            + DEFAULT_PHANTOM_SIZE + " x " + DEFAULT_PHANTOM_SIZE + " x " + DEFAULT_PHANTOM_SIZE * 3 / 4 + " voxels).");

    /** What the command line asks for: a file or folder to read, else the phantom of a size. */
    record Options(Path path, String modality, String series, int phantomSize, SpinAxis axis) {
        /**
         * @throws IllegalArgumentException for arguments that make no sense, with the reason
         */
        static Options parse(String... args) {
            Path path = null;
            String modality = "";
            String series = "";
            int size = DEFAULT_PHANTOM_SIZE;
            SpinAxis axis = SpinAxis.HEAD_FOOT;
            boolean phantom = false;
            for (int i = 0; i < args.length; ++i) {
                final String a = args[i];
                if (a.equals("--phantom") || a.equals("--modality") || a.equals("--series") || a.equals("--axis")) {
                    if (i + 1 >= args.length) throw new IllegalArgumentException(a + " needs a value");
                    final String value = args[++i];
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
            return new Options(path, modality, series, size, axis);
        }

        /** The volume asked for, which the caller closes. */
        MedicalVolume open() throws IOException {
            if (path != null) return MedicalVolume.read(path, modality, series);
            return MedicalVolume.phantom(phantomSize, phantomSize, phantomSize * 3 / 4);
        }

        String title(MedicalVolume v) {
            final String what = path == null ? "CT angiography phantom"
                : path.getFileName() + v.getFileInfo().map(info -> " (" + info.format() + ")").orElse("");
            return "vlMip viewer - " + what + ", " + v.getDimensionX() + " x " + v.getDimensionY() + " x "
                + v.getDimensionZ() + " " + v.getModality();
        }
    }

    private final JFrame frame;
    private final MipView view;
    private final JLabel status;

    private MipViewer(MedicalVolume volume, SpinAxis axis, String title) {
        status = new JLabel(" ");
        status.setBorder(BorderFactory.createEmptyBorder(3, 6, 3, 6));
        view = new MipView(volume, axis, status::setText);
        frame = new JFrame(title);
        frame.setDefaultCloseOperation(WindowConstants.DISPOSE_ON_CLOSE);
        frame.getContentPane().add(view, BorderLayout.CENTER);
        frame.getContentPane().add(status, BorderLayout.SOUTH);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosed(WindowEvent e) {
                view.dispose();
            }
        });
        frame.pack();
        frame.setLocationRelativeTo(null);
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
    public String getStatusText() { return status.getText(); }

    /** Closes the window and frees its renderer. */
    public void close() {
        frame.dispose();
    }

    public static void main(String[] args) {
        if (Arrays.asList(args).contains("--help") || Arrays.asList(args).contains("-h")) {
            System.out.println(USAGE);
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
