#pragma once

// How a projection gathers the voxels of a slice into its columns as the volume turns about the
// slice axis. NearestColumn counts each voxel column into the one output column its centre lands
// nearest to (the column table); at oblique angles the number of voxels a column receives varies
// periodically across the picture, which shows as fine stripes. Linear samples each row of a
// slice at the ray positions by linear interpolation between the row's two neighbouring voxels,
// so that every column sees the same number of samples.
enum class GxProjectionSampling { NearestColumn, Linear };
