package com.velorn.mip;

import java.io.File;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/**
 * Finds and loads the native library {@code vlJniMip} once per JVM.
 *
 * <p>Places are tried in this order, and the first one that holds the library is used:
 * <ol>
 *   <li>the system property {@value #PROPERTY}: the library file itself, or a folder holding it
 *       (when set, nothing else is tried);</li>
 *   <li>each folder of {@code java.library.path};</li>
 *   <li>the folder of the jar (or class folder) this class was loaded from.</li>
 * </ol>
 * When none works, the {@link UnsatisfiedLinkError} lists every place looked at and why each
 * failed, so a wrong path or a missing dependency of the library shows at once.
 */
public final class NativeLibrary {
    /** System property naming the library file, or a folder that holds it. */
    public static final String PROPERTY = "com.velorn.mip.library";
    /** The library's base name, as {@link System#loadLibrary} would take it. */
    public static final String NAME = "vlJniMip";

    private static Path loadedFrom;
    private static String failure;

    private NativeLibrary() {}

    /**
     * Loads the library unless it is loaded already.
     *
     * @return the file it was loaded from
     * @throws UnsatisfiedLinkError saying where it looked, on this and every later call
     */
    public static synchronized Path load() {
        if (loadedFrom != null) return loadedFrom;
        if (failure != null) throw new UnsatisfiedLinkError(failure);
        try {
            loadedFrom = load(System.getProperty(PROPERTY), System.getProperty("java.library.path"), codeFolder(),
                              System::load);
            return loadedFrom;
        } catch (UnsatisfiedLinkError e) {
            failure = e.getMessage();
            throw e;
        }
    }

    /**
     * The search itself, with its inputs passed in so that it can be tried without changing the JVM.
     *
     * @param property the value of {@value #PROPERTY}, or null
     * @param libraryPath the value of {@code java.library.path}, or null
     * @param codeFolder the folder of the jar, or null when unknown
     * @param loader loads one file ({@code System::load}); throws UnsatisfiedLinkError when it cannot
     */
    static Path load(String property, String libraryPath, Path codeFolder, Consumer<String> loader) {
        final String fileName = System.mapLibraryName(NAME);
        final List<String> tried = new ArrayList<>();
        if (property != null && !property.isEmpty()) {
            Path candidate = Paths.get(property);
            if (Files.isDirectory(candidate)) candidate = candidate.resolve(fileName);
            Path loaded = tryLoad(candidate, "system property " + PROPERTY, loader, tried);
            if (loaded != null) return loaded;
            throw notFound(fileName, tried, "(the system property is set, so no other place was tried)");
        }
        tried.add("system property " + PROPERTY + ": not set");
        if (libraryPath != null) {
            for (String folder : libraryPath.split(File.pathSeparator)) {
                if (folder.isEmpty()) continue;
                Path loaded = tryLoad(Paths.get(folder).resolve(fileName), "java.library.path", loader, tried);
                if (loaded != null) return loaded;
            }
        }
        if (codeFolder != null) {
            Path loaded = tryLoad(codeFolder.resolve(fileName), "beside the jar", loader, tried);
            if (loaded != null) return loaded;
        } else {
            tried.add("beside the jar: the jar's location is unknown");
        }
        throw notFound(fileName, tried, "Set -D" + PROPERTY + "=/path/to/" + fileName
                                            + " or add its folder to java.library.path.");
    }

    private static Path tryLoad(Path candidate, String place, Consumer<String> loader, List<String> tried) {
        final Path absolute = candidate.toAbsolutePath().normalize();
        if (!Files.isRegularFile(absolute)) {
            tried.add(place + ": " + absolute + " (no such file)");
            return null;
        }
        try {
            loader.accept(absolute.toString());
            return absolute;
        } catch (UnsatisfiedLinkError e) {
            tried.add(place + ": " + absolute + " (found but could not be loaded: " + e.getMessage() + ")");
            return null;
        }
    }

    private static UnsatisfiedLinkError notFound(String fileName, List<String> tried, String advice) {
        final StringBuilder message = new StringBuilder("could not load the native library " + fileName
                                                        + " of com.velorn.mip. Looked in:");
        for (String place : tried) message.append(System.lineSeparator()).append("  - ").append(place);
        message.append(System.lineSeparator()).append(advice);
        return new UnsatisfiedLinkError(message.toString());
    }

    private static Path codeFolder() {
        try {
            final CodeSource source = NativeLibrary.class.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) return null;
            final Path location = Paths.get(source.getLocation().toURI());
            return Files.isDirectory(location) ? location : location.getParent();
        } catch (URISyntaxException | SecurityException | IllegalArgumentException e) {
            return null;
        }
    }

    /** Native objects (volumes and renderers) alive in the library; for tests of the release paths. */
    static long liveObjectCount() {
        load();
        return nativeLiveObjectCount();
    }

    private static native long nativeLiveObjectCount();
}
