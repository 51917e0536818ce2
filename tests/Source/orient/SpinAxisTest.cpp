/*
 * Checks the three spin axes from two sides: their names, which must convert both ways and refuse
 * anything else, and the matrices that turn patient space into the spin frame and back. The kAxes
 * table supplies the axes to both loops, and its order must match the list of expected directions
 * in the frame test. Refusals are expected as exceptions.
 */
#include <SpinAxis.h>

#include <vlCore/Throwable.h>

#include <GxPrinters.h>

#include <gtest/gtest.h>

#include <string>

using namespace com::velorn::imaging;

namespace {

constexpr SpinAxis kAxes[] = {SpinAxis::HeadFoot, SpinAxis::AnteriorPosterior, SpinAxis::LeftRight};

TEST(SpinAxis, NamesRoundTrip)
{
    EXPECT_STREQ(getSpinAxisName(SpinAxis::HeadFoot), "head-foot");
    EXPECT_STREQ(getSpinAxisName(SpinAxis::AnteriorPosterior), "anterior-posterior");
    EXPECT_STREQ(getSpinAxisName(SpinAxis::LeftRight), "left-right");
    for (SpinAxis axis : kAxes) EXPECT_EQ(getSpinAxisFromName(getSpinAxisName(axis)), axis);
}

TEST(SpinAxis, UnknownNamesAndValuesAreRefusedNamingTheChoices)
{
    // Each near miss fails for a different reason: no text, a mere prefix, other letter case and a
    // trailing blank, so the lookup has to compare whole names exactly.
    for (const char* name : {"", "head", "Head-Foot", "left-right "}) {
        try {
            getSpinAxisFromName(name);
            ADD_FAILURE() << "accepted \"" << name << "\"";
        } catch (const com::velorn::RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find("head-foot, anterior-posterior or left-right"), std::string::npos)
                << e.what();
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        }
    }
    const SpinAxis unknown = static_cast<SpinAxis>(3);
    EXPECT_THROW(getSpinAxisName(unknown), com::velorn::RuntimeException);
    EXPECT_THROW(getSpinFrameFromPatientMatrix(unknown), com::velorn::RuntimeException);
    EXPECT_THROW(getPatientFromSpinFrameMatrix(unknown), com::velorn::RuntimeException);
}

// A mirrored frame would show every picture of the turn mirrored; the spin axis must be z.
TEST(SpinAxis, FramesAreTurnsOfPatientSpaceThatPutTheSpinAxisOnZ)
{
    // Entry a belongs to kAxes[a]. The coordinates grow towards the left, the back and the head,
    // hence the minus signs for A and R.
    const GxVector3D<double> spinAxisInPatient[] = {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}}; // S, A, R
    for (unsigned int a = 0; a < 3; ++a) {
        SCOPED_TRACE(getSpinAxisName(kAxes[a]));
        const GxMatrix<double> spinFromPatient = getSpinFrameFromPatientMatrix(kAxes[a]);
        const GxMatrix<double> patientFromSpin = getPatientFromSpinFrameMatrix(kAxes[a]);
        EXPECT_EQ(spinFromPatient * patientFromSpin, GxMatrix<double>::identity(4));
        // The rows of the matrix are the spin frame's axes written in patient coordinates. For a
        // mirrored frame x cross y would give -z.
        const GxVector3D<double> x(spinFromPatient(0, 0), spinFromPatient(0, 1), spinFromPatient(0, 2));
        const GxVector3D<double> y(spinFromPatient(1, 0), spinFromPatient(1, 1), spinFromPatient(1, 2));
        const GxVector3D<double> z(spinFromPatient(2, 0), spinFromPatient(2, 1), spinFromPatient(2, 2));
        EXPECT_EQ(x.crossProduct(y), z) << "not right-handed";
        EXPECT_EQ(z, spinAxisInPatient[a]);
    }
    EXPECT_EQ(getSpinFrameFromPatientMatrix(SpinAxis::HeadFoot), GxMatrix<double>::identity(4));
}

} // namespace
