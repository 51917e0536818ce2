#include <GxSpinAxisVolume.h>

namespace {

using namespace com::velorn::imaging;

// Whether Reorient would copy the volume without moving a voxel or changing its matrix: a
// head-foot turn (whose spin frame is patient LPS itself) of an aligned grid whose slice axis
// already runs head-foot.
bool isLaidOutFor(const GxSpinAxisVolume::Volume& volume, SpinAxis axis)
{
    if (axis != SpinAxis::HeadFoot) return false;
    const GridAlignment alignment = getGridAlignment(volume.getIndexToPatientMatrix());
    return alignment.isAligned() && alignment.nearestAxis[2] == 2;
}

} // namespace

GxSpinAxisVolume::GxSpinAxisVolume(const Volume& source, SpinAxis axis)
    : source(source), axis(axis), sourceIndexFromIndex(GxMatrix<double>::identity(4)),
      indexFromSourceIndex(GxMatrix<double>::identity(4)), patientFromIndex(source.getIndexToPatientMatrix())
{
    getSpinAxisName(axis); // refuses an axis outside the enumeration
    if (isLaidOutFor(source, axis)) return;
    ReorientedVolume reoriented = Reorient(&source, axis);
    copy = std::move(reoriented.volume);
    resampled = reoriented.resampled;
    note = reoriented.note;
    sourceIndexFromIndex = reoriented.sourceIndexFromIndex;
    indexFromSourceIndex = reoriented.indexFromSourceIndex;
    patientFromIndex = reoriented.patientFromSpinFrame * copy->getIndexToPatientMatrix();
}

GxSpinAxisVolume::~GxSpinAxisVolume() = default;
