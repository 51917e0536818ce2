#pragma once

// What a projection shows along each ray through the volume: the largest voxel value (maximum-
// intensity projection), the smallest (minimum-intensity projection) or the mean (average-
// intensity projection, in physical units).
enum class GxProjectionMode { maximum, minimum, average };
