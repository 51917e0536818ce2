#pragma once

#include <vlImage/BiLinearSliceInterpolation.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/GxSubsampleFactors.h>
#include <vlImage/Image.h>
#include <vlImage/MedicalVolume.h>
#include <vlImage/Modality.h>
#include <vlImage/OffsetTableVoxels.h>
#include <vlImage/PhysicalFrame.h>
#include <vlImage/Slice.h>
#include <vlImage/Volume.h>
#include <vlImage/WindowLevelTransform.h>
