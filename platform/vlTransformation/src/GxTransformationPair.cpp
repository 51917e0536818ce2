/*
 * Stores two transformations, taking both pointers without a null check.
 */
#include <vlTransformation/GxTransformationPair.h>

GxTransformationPair::GxTransformationPair(GxTransformation* first, GxTransformation* second)
    : first(first), second(second)
{
}
