package com.velorn.mip.viewer;

import com.velorn.mip.AngiographyPhantom;
import com.velorn.mip.MedicalVolume;

import java.awt.BorderLayout;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import javax.swing.BorderFactory;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * A small Swing viewer of rotating MIPs: {@code java -jar vlmip.jar} shows the built-in
 * angiography phantom. Left drag turns the volume about its slice axis, right drag pans, the
 * wheel zooms, a click shows the picked voxel and its value in the status line; keys 1 to 4 choose
 * the window (angio, bone, soft tissue, full range), F flips, R resets, the arrow keys turn.
 */
public final class MipViewer {
    private static final int DEFAULT_PHANTOM_SIZE = 160;
    private static final String USAGE = "usage: java -jar vlmip.jar [--phantom SIZE]\n"
                                        + "Shows the MIP of a synthetic angiography phantom of SIZE^3 voxels (default "
                                        + DEFAULT_PHANTOM_SIZE + ").";

    private final JFrame frame;
    private final MipView view;
    private final JLabel status;

    private MipViewer(MedicalVolume volume, String title) {
        status = new JLabel(" ");
        status.setBorder(BorderFactory.createEmptyBorder(3, 6, 3, 6));
        view = new MipView(volume, status::setText);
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
        final MipViewer viewer = new MipViewer(volume, title);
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
        int size = DEFAULT_PHANTOM_SIZE;
        for (int i = 0; i < args.length; ++i) {
            if (args[i].equals("--phantom") && i + 1 < args.length) {
                try {
                    size = Integer.parseInt(args[++i]);
                } catch (NumberFormatException e) {
                    size = -1;
                }
                if (size < 8 || size > 512) {
                    System.err.println("MipViewer: the phantom size must be a whole number from 8 to 512");
                    System.exit(2);
                }
            } else if (args[i].equals("--help") || args[i].equals("-h")) {
                System.out.println(USAGE);
                return;
            } else {
                System.err.println("MipViewer: reading volume files is not available yet: " + args[i] + "\n" + USAGE);
                System.exit(2);
            }
        }
        final MedicalVolume volume = AngiographyPhantom.create(size);
        final String title = "vlMip viewer - angiography phantom " + size + "^3";
        SwingUtilities.invokeLater(() -> {
            final MipViewer viewer = show(volume, title);
            viewer.frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);
        });
    }
}
