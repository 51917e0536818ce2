#pragma once

// Marks the symbols that libvlTransformation exports; everything else is hidden.
#define VLTRANSFORMATION_API __attribute__((visibility("default")))
