#pragma once

#include <vlMath/GxBoundingBox.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector.h>
#include <vlMath/GxVector3D.h>
