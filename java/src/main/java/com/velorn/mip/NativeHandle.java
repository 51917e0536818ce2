package com.velorn.mip;

import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.LongConsumer;

/**
 * One native object: its address, the function that frees it, and the lock that keeps it alive
 * while a call uses it.
 *
 * <p>Calls take the lock shared, so they may run on many threads at once (the native side
 * serialises what must be serialised); {@link #close} and calls that replace the native object take
 * it exclusively, so they wait for the calls in flight. The object is freed on {@link #close}, or by
 * a {@link Cleaner} once the handle becomes unreachable, whichever comes first.
 */
final class NativeHandle implements AutoCloseable {
    private static final Cleaner CLEANER = Cleaner.create();

    @FunctionalInterface
    interface Call<R> {
        R apply(long address);
    }

    /** Holds the address apart from the handle, so that the Cleaner does not keep the handle alive. */
    private static final class Release implements Runnable {
        private final LongConsumer free;
        private long address;

        Release(long address, LongConsumer free) {
            this.address = address;
            this.free = free;
        }

        @Override
        public void run() {
            final long a = address;
            address = 0;
            if (a != 0) free.accept(a);
        }
    }

    private final String what;
    private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
    private final Release release;
    private final Cleaner.Cleanable cleanable;

    /**
     * @param what the object's kind, for the message of a use after close
     * @param address the native object's address, never 0
     * @param free frees it; must not refer to the Java object that owns this handle
     */
    NativeHandle(String what, long address, LongConsumer free) {
        if (address == 0) throw new IllegalArgumentException("no native " + what);
        this.what = what;
        this.release = new Release(address, free);
        this.cleanable = CLEANER.register(this, release);
    }

    /** Runs body with the live address, the lock held shared. */
    <R> R call(Call<R> body) {
        lock.readLock().lock();
        try {
            return body.apply(live());
        } finally {
            lock.readLock().unlock();
            Reference.reachabilityFence(this);
        }
    }

    void run(LongConsumer body) {
        call(address -> {
            body.accept(address);
            return null;
        });
    }

    /** Runs body with the live address while no other call runs. */
    <R> R callExclusive(Call<R> body) {
        lock.writeLock().lock();
        try {
            return body.apply(live());
        } finally {
            lock.writeLock().unlock();
            Reference.reachabilityFence(this);
        }
    }

    boolean isClosed() {
        lock.readLock().lock();
        try {
            return release.address == 0;
        } finally {
            lock.readLock().unlock();
        }
    }

    /** Frees the native object after the calls in flight; later calls throw IllegalStateException. */
    @Override
    public void close() {
        lock.writeLock().lock();
        try {
            cleanable.clean();
        } finally {
            lock.writeLock().unlock();
        }
    }

    private long live() {
        final long address = release.address;
        if (address == 0) throw new IllegalStateException(what + " is closed");
        return address;
    }
}
