#pragma once

#include <vlCore/Numeric.h>
#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
