#pragma once

namespace com::velorn::volumeio {

// Class name that the readers and writers give com::velorn::RuntimeException for a file that
// cannot be opened, read, decoded or written, so that a JNI wrapper raises java.io.IOException.
// Bad arguments (a null pixel buffer, a zero size) use kIllegalArgumentException instead.
inline constexpr const char* kIOException = "java/io/IOException";

} // namespace com::velorn::volumeio
