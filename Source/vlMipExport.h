#pragma once

// Marks the classes and functions that libvlMip exports; everything else is hidden.
#define VLMIP_API __attribute__((visibility("default")))
