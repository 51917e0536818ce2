#pragma once

// Marks the symbols that libvlCore exports; everything else is hidden.
#define VLCORE_API __attribute__((visibility("default")))
