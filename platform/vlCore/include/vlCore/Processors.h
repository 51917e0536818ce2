#pragma once

#include <vlCore/vlCoreExport.h>

namespace com::velorn {

// Number of processors this process may run on (its CPU affinity), never 0.
// A count set with setNumberOfProcessors takes precedence.
VLCORE_API unsigned int getNumberOfProcessors();

// Overrides the processor count process-wide, for example to run the projection on one core;
// 0 returns to the detected count. Safe to call from any thread.
VLCORE_API void setNumberOfProcessors(unsigned int count);

} // namespace com::velorn
