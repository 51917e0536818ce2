#pragma once

// The whole public interface of vlMip.
#include <GxRenderedImage.h>
