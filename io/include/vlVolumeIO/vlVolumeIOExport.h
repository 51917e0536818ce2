#pragma once

// Marks the classes that libvlVolumeIO exports; everything else is hidden.
#define VLVOLUMEIO_API __attribute__((visibility("default")))
