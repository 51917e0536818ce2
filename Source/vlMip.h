#pragma once

// The whole public interface of vlMip.
#include <GxRenderedImage.h>
#include <GxRendererBase.h>
#include <GxRendererMipProjection2D.h>
#include <GxRendererVolume.h>
#include <GxRendererVolumeConstrained2D.h>
