package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Where the native library is looked for, and what a failure says. */
class NativeLibraryTest {
    private static final String FILE = System.mapLibraryName(NativeLibrary.NAME);

    @TempDir
    Path temp;

    @Test
    void inTheBuildItIsFoundBesideTheJar() {
        final Path loaded = NativeLibrary.load();
        assertEquals(FILE, loaded.getFileName().toString());
        assertTrue(Files.isRegularFile(loaded));
    }

    @Test
    void thePropertyWinsAndMayNameAFolder() throws IOException {
        final Path folder = Files.createDirectories(temp.resolve("lib"));
        Files.createFile(folder.resolve(FILE));
        final List<String> loaded = new ArrayList<>();
        final Path found = NativeLibrary.load(folder.toString(), folder.toString(), folder, loaded::add);
        assertEquals(folder.resolve(FILE).toAbsolutePath(), found);
        assertEquals(List.of(found.toString()), loaded);
    }

    @Test
    void thenTheLibraryPathInOrderThenBesideTheJar() throws IOException {
        final Path first = Files.createDirectories(temp.resolve("first"));
        final Path second = Files.createDirectories(temp.resolve("second"));
        final Path jar = Files.createDirectories(temp.resolve("jar"));
        Files.createFile(second.resolve(FILE));
        Files.createFile(jar.resolve(FILE));
        final String path = first + java.io.File.pathSeparator + second;
        final List<String> loaded = new ArrayList<>();
        assertEquals(second.resolve(FILE), NativeLibrary.load(null, path, jar, loaded::add));
        assertEquals(jar.resolve(FILE), NativeLibrary.load("", first.toString(), jar, loaded::add));
    }

    @Test
    void aFailureListsEveryPlaceAndWhy() throws IOException {
        final Path broken = Files.createDirectories(temp.resolve("broken"));
        Files.createFile(broken.resolve(FILE));
        final Path jar = temp.resolve("jar");
        final UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLibrary.load(
            null, temp.resolve("missing") + java.io.File.pathSeparator + broken, jar, file -> {
                throw new UnsatisfiedLinkError("libvlMip.so.0: cannot open shared object file");
            }));
        final String m = e.getMessage();
        assertTrue(m.contains("system property " + NativeLibrary.PROPERTY + ": not set"), m);
        assertTrue(m.contains(temp.resolve("missing").resolve(FILE) + " (no such file)"), m);
        assertTrue(m.contains(broken.resolve(FILE) + " (found but could not be loaded: libvlMip.so.0"), m);
        assertTrue(m.contains("beside the jar: " + jar.resolve(FILE)), m);
        assertTrue(m.contains("-D" + NativeLibrary.PROPERTY + "="), "it says how to mend it: " + m);
    }

    @Test
    void aPropertyThatNamesNothingFailsWithoutLookingElsewhere() throws IOException {
        final Path jar = Files.createDirectories(temp.resolve("jar"));
        Files.createFile(jar.resolve(FILE));
        final UnsatisfiedLinkError e = assertThrows(
            UnsatisfiedLinkError.class,
            () -> NativeLibrary.load(temp.resolve("nowhere").toString(), null, jar, file -> {}));
        assertTrue(e.getMessage().contains("system property " + NativeLibrary.PROPERTY + ": " + temp.resolve("nowhere")),
                   e.getMessage());
        assertTrue(!e.getMessage().contains("beside the jar"), e.getMessage());
    }

    @Test
    void aJvmThatCannotFindItSaysWhereItLooked() throws Exception {
        final String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        final Process process = new ProcessBuilder(java, "-D" + NativeLibrary.PROPERTY + "=" + temp.resolve("none"),
                                                   "-cp", System.getProperty("java.class.path"),
                                                   "com.velorn.mip.viewer.MipViewer", "--phantom", "16")
                                    .redirectErrorStream(true)
                                    .start();
        final String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(process.waitFor(60, TimeUnit.SECONDS));
        assertTrue(process.exitValue() != 0, output);
        assertTrue(output.contains("UnsatisfiedLinkError: could not load the native library " + FILE), output);
        assertTrue(output.contains(temp.resolve("none").toString()), output);
    }
}
