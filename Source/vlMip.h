#pragma once

// The whole public interface of vlMip.
#include <DeformationFieldInterpolation.h>
#include <GxImageInterpolator.h>
#include <GxRenderedImage.h>
#include <GxRendererBase.h>
#include <GxRendererMipProjection2D.h>
#include <GxRendererVolume.h>
#include <GxRendererVolumeConstrained2D.h>
#include <GxScalarCalculator.h>
#include <GxTransformationMappingProcessor.h>
#include <Resample.h>
#include <TransformationMapper.h>
#include <TriLinearVolumeInterpolation.h>
