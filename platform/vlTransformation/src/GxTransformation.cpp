/*
 * Defines the GxTransformation destructor out of line, with default behaviour.
 */
#include <vlTransformation/GxTransformation.h>

GxTransformation::~GxTransformation() = default;
