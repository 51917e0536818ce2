#pragma once

// Marks the symbols that libvlMath exports; everything else is hidden.
#define VLMATH_API __attribute__((visibility("default")))
