package com.velorn.mip;

/**
 * Native methods of the test library vlJniMipTestHooks, which throws C++ exceptions through the
 * same barrier as vlJniMip. The library's path comes from the system property vlmip.test.hooks.
 */
final class NativeThrower {
    static final int THROWABLE = 0;
    static final int ASSERTION_ERROR = 1;
    static final int ILLEGAL_ARGUMENT = 2;
    static final int RUNTIME_EXCEPTION = 3;
    static final int ERROR = 4;
    static final int EXCEPTION = 5;
    static final int OUT_OF_MEMORY_BY_NAME = 6;
    static final int BAD_ALLOC = 7;
    static final int STD_RUNTIME_ERROR = 8;
    static final int NON_EXCEPTION = 9;
    static final int BROKEN_UTF8 = 10;

    static {
        final String path = System.getProperty("vlmip.test.hooks");
        if (path == null) throw new IllegalStateException("set -Dvlmip.test.hooks to the vlJniMipTestHooks library");
        System.load(path);
    }

    private NativeThrower() {}

    static native void raise(int kind, String message, String className);
    /** As raise, from a method that returns a value: the barrier's fallback must not reach Java. */
    static native int raiseReturning(int kind, String message, String className);
    /** Java to UTF-8 and back. */
    static native String roundTrip(String text);
    static native String fromUtf8(byte[] utf8);
}
