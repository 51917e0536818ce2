#pragma once

// What a projection shows along each ray through the volume: the largest voxel value (maximum-
// intensity projection), the smallest (minimum-intensity projection) or the mean (average-
// intensity projection, in physical units); or, read front to back from the side facing the
// viewer (so that a view from behind is not the mirror of the view in front):
// - Mida: the grey that maximum intensity difference accumulation composites, in physical units
//   (GxProjectionSettings::midaGamma, the window of its opacity ramp);
// - LocalMaximum: the first local maximum of the ray's profile above a threshold
//   (GxProjectionSettings::lmipThreshold), the ray's maximum where none is above it;
// - DepthOfMaximum: the maximum-intensity projection's value, with the depth of the nearest voxel
//   holding it beside it in millimetres from the volume's front face
//   (GxRendererProjection2D::RenderDepth), for colouring by depth when it is displayed.
enum class GxProjectionMode { maximum, minimum, average, Mida, LocalMaximum, DepthOfMaximum };
