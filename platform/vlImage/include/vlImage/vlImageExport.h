#pragma once

// Marks the symbols that libvlImage exports; everything else is hidden.
#define VLIMAGE_API __attribute__((visibility("default")))
