/*
 * Holds a modality code, with OT replacing an empty one.
 */
#include <vlImage/Modality.h>

namespace com::velorn::imaging {

Modality::Modality() : code("OT") {}

Modality::Modality(const std::string& code) : code(code.empty() ? "OT" : code) {}

} // namespace com::velorn::imaging
