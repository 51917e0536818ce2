package com.velorn.mip;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every C++ exception that reaches the barrier arrives in Java as the right class with its message. */
class ExceptionTranslationTest {
    private static final String MESSAGE = "spacing 0.7 mm of slice 12 is wrong: Überlauf µ";

    static Stream<Arguments> cppExceptions() {
        return Stream.of(
            Arguments.of(NativeThrower.THROWABLE, "java/lang/Throwable", Throwable.class, MESSAGE),
            Arguments.of(NativeThrower.THROWABLE, "java/lang/IllegalStateException", IllegalStateException.class,
                         MESSAGE),
            Arguments.of(NativeThrower.THROWABLE, "java/io/IOException", java.io.IOException.class, MESSAGE),
            Arguments.of(NativeThrower.ASSERTION_ERROR, "", AssertionError.class, MESSAGE),
            Arguments.of(NativeThrower.ILLEGAL_ARGUMENT, "", IllegalArgumentException.class, MESSAGE),
            Arguments.of(NativeThrower.RUNTIME_EXCEPTION, "", RuntimeException.class, MESSAGE),
            Arguments.of(NativeThrower.ERROR, "", Error.class, MESSAGE),
            Arguments.of(NativeThrower.EXCEPTION, "", Exception.class, MESSAGE),
            Arguments.of(NativeThrower.OUT_OF_MEMORY_BY_NAME, "", OutOfMemoryError.class, MESSAGE),
            Arguments.of(NativeThrower.BAD_ALLOC, "", OutOfMemoryError.class, "native memory exhausted in vlJniMip"),
            Arguments.of(NativeThrower.STD_RUNTIME_ERROR, "", RuntimeException.class, MESSAGE),
            Arguments.of(NativeThrower.NON_EXCEPTION, "", RuntimeException.class,
                         "unknown native exception in vlJniMip"),
            // Class names that name no usable Throwable fall back to RuntimeException, message kept.
            Arguments.of(NativeThrower.THROWABLE, "com/velorn/NoSuchClass", RuntimeException.class, MESSAGE),
            Arguments.of(NativeThrower.THROWABLE, "java/lang/String", RuntimeException.class, MESSAGE),
            Arguments.of(NativeThrower.THROWABLE, "", RuntimeException.class, MESSAGE),
            Arguments.of(NativeThrower.THROWABLE, "java.lang.IllegalStateException", RuntimeException.class, MESSAGE),
            // A Throwable without a constructor taking the message.
            Arguments.of(NativeThrower.THROWABLE, "java/lang/ThreadDeath", RuntimeException.class, MESSAGE));
    }

    @ParameterizedTest(name = "kind {0} named \"{1}\" arrives as {2}")
    @MethodSource("cppExceptions")
    void arrivesAsTheClassItNamesWithItsMessage(int kind, String className, Class<? extends Throwable> expected,
                                                String message) {
        final Throwable thrown = assertThrows(Throwable.class, () -> NativeThrower.raise(kind, MESSAGE, className));
        assertEquals(expected, thrown.getClass());
        assertEquals(message, thrown.getMessage());
        final Throwable fromReturning =
            assertThrows(Throwable.class, () -> NativeThrower.raiseReturning(kind, MESSAGE, className));
        assertEquals(expected, fromReturning.getClass());
    }

    @Test
    void brokenUtf8InAMessageBecomesReplacementCharacters() {
        final Throwable thrown =
            assertThrows(Throwable.class, () -> NativeThrower.raise(NativeThrower.BROKEN_UTF8, "bad", "java/lang/Error"));
        assertEquals(Error.class, thrown.getClass());
        // 0xff, then 0xc3 cut short by '(', then a three-byte sequence cut short by the end.
        assertEquals("bad\uFFFD\uFFFD(\uFFFD", thrown.getMessage());
    }

    @Test
    void stringsSurviveTheTripToUtf8AndBack() {
        final String text = "Hounsfield \u00b5 \u4e2d \uD83E\uDEC0 end";
        assertEquals(text, NativeThrower.roundTrip(text));
        assertEquals("a\uFFFDb", NativeThrower.roundTrip("a\uD800b"), "an unpaired surrogate is replaced");
        assertEquals("", NativeThrower.roundTrip(""));
    }

    @Test
    void overlongAndSurrogateEncodingsAreRefused() {
        final byte[] overlongSlash = {(byte) 0xc0, (byte) 0xaf};
        final byte[] encodedSurrogate = {(byte) 0xed, (byte) 0xa0, (byte) 0x80};
        final byte[] beyondUnicode = {(byte) 0xf4, (byte) 0x90, (byte) 0x80, (byte) 0x80};
        assertEquals("\uFFFD\uFFFD", NativeThrower.fromUtf8(overlongSlash));
        assertEquals("\uFFFD", NativeThrower.fromUtf8(encodedSurrogate));
        assertEquals("\uFFFD", NativeThrower.fromUtf8(beyondUnicode));
        assertEquals("\uD83D\uDE00", NativeThrower.fromUtf8("\uD83D\uDE00".getBytes(StandardCharsets.UTF_8)));
    }

    // The library's own exceptions, through the real binding.

    @Test
    void aMissingImageInTheColourMapIsTheLibrarysAssertionError() {
        final AssertionError e = assertThrows(AssertionError.class, () -> new ColourMap(400, 40).apply(null));
        assertTrue(e.getMessage() != null && !e.getMessage().isEmpty(), "the library's message arrives");
    }

    @Test
    void aNonFiniteAngleIsTheLibrarysIllegalArgumentException() {
        try (MipRenderer renderer = new MipRenderer()) {
            final IllegalArgumentException e =
                assertThrows(IllegalArgumentException.class, () -> renderer.setAngularPosition(Double.NaN));
            assertTrue(e.getMessage().startsWith("angular position must be a finite number of degrees"), e.getMessage());
            final IllegalArgumentException zoom =
                assertThrows(IllegalArgumentException.class, () -> renderer.setZoom(Double.POSITIVE_INFINITY));
            assertTrue(zoom.getMessage().startsWith("zoom factor must be finite"), zoom.getMessage());
        }
    }

    @Test
    void aPanBeyondTheIntRangeIsRefusedAndChangesNothing() {
        try (MipRenderer renderer = new MipRenderer()) {
            renderer.pan(Integer.MAX_VALUE, 5);
            final IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> renderer.pan(1, 0));
            assertTrue(e.getMessage().contains("beyond the range of screen pixels"), e.getMessage());
            assertEquals(Integer.MAX_VALUE, renderer.getPan()[0]);
            assertEquals(5, renderer.getPan()[1]);
        }
    }

    @Test
    void aSingularIndexToPatientMatrixIsRefusedWhenTheVolumeIsBuilt() {
        final double[] flat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        final MedicalVolume.Builder builder =
            MedicalVolume.builder(2, 2, 2).voxels(new short[8]).indexToPatient(flat);
        assertThrows(IllegalArgumentException.class, builder::build);
    }
}
