package com.velorn.mip;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/** DICOM files for the tests, written by dcmtk's dump2dcm (system property vlmip.test.dump2dcm). */
public final class DicomTestFiles {
    private DicomTestFiles() {}

    /**
     * Writes a CT series of slices of 7 columns and 5 rows (stored values x * 3 + y * 11 + z * 37,
     * rescale pair 2, -250; 0.8 x 0.9 x 2.5 mm) into the folder series with dcmtk's dump2dcm,
     * each slice with the further dump lines extra; returns false when dump2dcm is not there.
     */
    public static boolean writeSeries(Path series, String uid, int slices, String extra) throws Exception {
        return writeSlices(series, uid, "", slices, 0, extra);
    }

    /**
     * Writes phase (from 0) of a series taken at several times: the slices of
     * {@link #writeSeries}, their stored values raised by 1000 times the phase, each saying its
     * Temporal Position Identifier (phase + 1); returns false when dump2dcm is not there.
     */
    public static boolean writePhase(Path series, String uid, int phase, int slices) throws Exception {
        return writeSlices(series, uid, phase + ".", slices, 1000 * phase,
                           "(0020,0100) IS [" + (phase + 1) + "]\n");
    }

    private static boolean writeSlices(Path series, String uid, String instancePrefix, int slices, int raise,
                                       String extra) throws Exception {
        final String dump2dcm = System.getProperty("vlmip.test.dump2dcm");
        if (dump2dcm == null || dump2dcm.isEmpty()) return false;
        final int rows = 5, columns = 7;
        for (int z = 0; z < slices; ++z) {
            final ByteBuffer pixels = ByteBuffer.allocate(2 * rows * columns).order(ByteOrder.LITTLE_ENDIAN);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x) pixels.putShort((short) (x * 3 + y * 11 + z * 37 + raise));
            final Path raw = Files.createTempFile("vlmip-slice", ".raw");
            Files.write(raw, pixels.array());
            final String dump = String.join("\n",
                "(0002,0010) UI =LittleEndianExplicit",
                "(0008,0016) UI =CTImageStorage",
                "(0008,0018) UI [" + uid + "." + instancePrefix + z + "]",
                "(0008,0060) CS [CT]",
                "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.78]",
                "(0020,000e) UI [" + uid + "]",
                "(0020,0013) IS [" + (z + 1) + "]",
                "(0020,0032) DS [-10\\-20\\" + (2.5 * z) + "]",
                "(0020,0037) DS [1\\0\\0\\0\\1\\0]",
                "(0028,0002) US 1", "(0028,0004) CS [MONOCHROME2]",
                "(0028,0010) US " + rows, "(0028,0011) US " + columns,
                "(0028,0030) DS [0.9\\0.8]",
                "(0028,0100) US 16", "(0028,0101) US 16", "(0028,0102) US 15", "(0028,0103) US 0",
                "(0028,1052) DS [-250]", "(0028,1053) DS [2]",
                "(7fe0,0010) OW =" + raw) + "\n" + extra;
            final Path text = Files.createTempFile("vlmip-slice", ".dump");
            Files.writeString(text, dump);
            final Process p = new ProcessBuilder(dump2dcm, text.toString(), series.resolve(uid + "-" + instancePrefix + z + ".dcm").toString())
                                  .redirectErrorStream(true).start();
            final String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            final boolean written = p.waitFor(60, TimeUnit.SECONDS) && p.exitValue() == 0;
            Files.delete(raw);
            Files.delete(text);
            if (!written) throw new IOException("dump2dcm: " + output);
        }
        return true;
    }
}
