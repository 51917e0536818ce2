#pragma once

// The whole public interface of vlMip, with the platform layers its calls take and throw.
#include <vlCore/vlCore.h>
#include <vlImage/vlImage.h>
#include <vlMath/vlMath.h>
#include <vlTransformation/vlTransformation.h>

#include <DeformationFieldInterpolation.h>
#include <GxDisplayWindow.h>
#include <GxImageInterpolator.h>
#include <GxMipViewSettings.h>
#include <GxOrientationLabels.h>
#include <GxRenderedImage.h>
#include <GxRendererBase.h>
#include <GxProjectionMode.h>
#include <GxProjectionSampling.h>
#include <GxProjectionSettings.h>
#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>
#include <GxRendererVolume.h>
#include <GxRendererVolumeConstrained2D.h>
#include <GxScalarCalculator.h>
#include <GxSpinAxisVolume.h>
#include <GxStudyView.h>
#include <GxTransformationMappingProcessor.h>
#include <GxTurnedVolume.h>
#include <GxViewMarks.h>
#include <GxVoxelPick.h>
#include <GxVoxelSampler.h>
#include <Reorient.h>
#include <Resample.h>
#include <SpinAxis.h>
#include <TransformationMapper.h>
#include <TriLinearVolumeInterpolation.h>
