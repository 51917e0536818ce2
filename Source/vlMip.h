#pragma once

// The whole public interface of vlMip.
#include <GxRenderedImage.h>
#include <GxRendererBase.h>
