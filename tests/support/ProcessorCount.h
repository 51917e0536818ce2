#pragma once

#include <vlCore/Processors.h>

// Sets the process-wide processor count for the life of the object, then returns to the detected
// count.
class ProcessorCount {
public:
    explicit ProcessorCount(unsigned int count) { com::velorn::setNumberOfProcessors(count); }
    ~ProcessorCount() { com::velorn::setNumberOfProcessors(0); }
    ProcessorCount(const ProcessorCount&) = delete;
    ProcessorCount& operator=(const ProcessorCount&) = delete;
};
