#pragma once

#include <vlTransformation/EmptyTransformationException.h>
#include <vlTransformation/FirstComponentNotAffineTransformationException.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxDdfTransformation.h>
#include <vlTransformation/GxRbfTransformation.h>
#include <vlTransformation/GxTransformation.h>
#include <vlTransformation/GxTransformationPair.h>
#include <vlTransformation/NonMappableTransformationException.h>
