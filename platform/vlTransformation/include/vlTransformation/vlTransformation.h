#pragma once

#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformation.h>
