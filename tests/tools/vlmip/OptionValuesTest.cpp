/*
 * Checks how vlmip turns the text of its options into angles, sizes, zooms and pans. A table of
 * malformed values goes through one parameterized test, which expects a UsageError whose single
 * line names the option, the value and the problem. A second test covers values that must parse,
 * including the edges of the accepted syntax.
 */
#include "OptionValues.h"
#include "UsageError.h"
#include "ViewOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace vlmip;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct MalformedCase {
    const char* name;
    // A common signature for all the parsers. The wrappers below drop the parsed result, since a
    // malformed case is about the exception alone.
    std::function<void(const std::string&)> parse;
    const char* option;
    const char* value;
    const char* message;
};

void angles(const std::string& v) { AngleRange::parse("--angles", v); }
void size(const std::string& v) { ViewportSize::parse("--size", v); }
void zoom(const std::string& v) { ViewOptions::parseViewZoom("--zoom", v); }
void pan(const std::string& v) { PanOffset::parse("--pan", v); }

class MalformedOptionValues : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedOptionValues, GiveOneLineNamingTheOptionTheValueAndTheProblem)
{
    const MalformedCase& c = GetParam();
    // FAIL() returns from the test when the parser accepts the value. An exception of another type
    // is not caught here, so the framework reports it as a failure too.
    try {
        c.parse(c.value);
        FAIL() << "accepted " << c.value;
    } catch (const UsageError& e) {
        const std::string message = e.what();
        // An empty value would be invisible in the message, so it is expected as two quotes:
        // "--angles ''".
        EXPECT_THAT(message, HasSubstr(std::string(c.option) + " " + (*c.value ? c.value : "''")));
        EXPECT_THAT(message, HasSubstr(c.message));
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

// Each case breaks one rule, and the message tells which check caught it. "0:99999999999:1" fails
// on the size of a number, while "0:100000:1" has acceptable numbers but would give 100000 angles,
// above the limit of 3600. For the zoom, 0 and -2 are reported as not positive, and 5000 as
// outside 0.25 to 4. Text that a lenient number parser might take, such as "2x", "0x10" or "nan",
// is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Values, MalformedOptionValues,
    ::testing::Values(MalformedCase{"AnglesZeroStep", angles, "--angles", "10:5:0", "STEP must not be 0"},
                      MalformedCase{"AnglesWrongDirection", angles, "--angles", "10:5:1", "never goes from 10 to 5"},
                      MalformedCase{"AnglesNoRange", angles, "--angles", "30:30:5", "no angles"},
                      MalformedCase{"AnglesTwoParts", angles, "--angles", "0:360", "FROM:TO:STEP"},
                      MalformedCase{"AnglesFraction", angles, "--angles", "0:90.5:5", "TO '90.5' is not a whole number"},
                      MalformedCase{"AnglesWords", angles, "--angles", "a:b:c", "FROM 'a'"},
                      MalformedCase{"AnglesEmpty", angles, "--angles", "", "FROM:TO:STEP"},
                      MalformedCase{"AnglesHuge", angles, "--angles", "0:99999999999:1", "must lie between"},
                      MalformedCase{"AnglesTooMany", angles, "--angles", "0:100000:1", "at most 3600"},
                      MalformedCase{"SizeZero", size, "--size", "0x0", "at least 1 pixel"},
                      MalformedCase{"SizeNegative", size, "--size", "-5x10", "at least 1 pixel"},
                      MalformedCase{"SizeOneNumber", size, "--size", "512", "WIDTHxHEIGHT"},
                      MalformedCase{"SizeHalf", size, "--size", "512x", "WIDTHxHEIGHT"},
                      MalformedCase{"SizeFraction", size, "--size", "51.2x10", "whole pixels"},
                      MalformedCase{"SizeTooLarge", size, "--size", "20000x10", "at most 16384"},
                      MalformedCase{"ZoomNan", zoom, "--zoom", "nan", "not a finite number"},
                      MalformedCase{"ZoomInfinite", zoom, "--zoom", "inf", "not a finite number"},
                      MalformedCase{"ZoomOverflow", zoom, "--zoom", "1e999", "not a finite number"},
                      MalformedCase{"ZoomZero", zoom, "--zoom", "0", "greater than 0"},
                      MalformedCase{"ZoomNegative", zoom, "--zoom", "-2", "greater than 0"},
                      MalformedCase{"ZoomTrailing", zoom, "--zoom", "2x", "not a finite number"},
                      MalformedCase{"ZoomHex", zoom, "--zoom", "0x10", "not a finite number"},
                      MalformedCase{"ZoomTooLarge", zoom, "--zoom", "5000", "must lie between 0.25 and 4"},
                      MalformedCase{"PanOneNumber", pan, "--pan", "10", "X,Y"},
                      MalformedCase{"PanNan", pan, "--pan", "1,nan", "finite numbers"},
                      MalformedCase{"PanWords", pan, "--pan", "left,up", "finite numbers"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(OptionValues, WellFormedValuesParse)
{
    // The range is half open: 360 / 5 = 72 angles, the last being 355. A full turn therefore does
    // not show its first frame twice.
    EXPECT_EQ(AngleRange::parse("--angles", "0:360:5").angles().size(), 72u) << "TO itself is left out";
    EXPECT_EQ(AngleRange::parse("--angles", "0:360:5").angles().back(), 355);
    EXPECT_THAT(AngleRange::parse("--angles", "10:5:-1").angles(), ElementsAre(10, 9, 8, 7, 6));
    EXPECT_THAT(AngleRange::parse("--angles", "-90:90:60").angles(), ElementsAre(-90, -30, 30));
    // TO need not be hit exactly: after 6 the next angle would be 9, past 7, so the range ends. A
    // leading plus sign is accepted.
    EXPECT_THAT(AngleRange::parse("--angles", "+0:7:3").angles(), ElementsAre(0, 3, 6));
    const ViewportSize s = ViewportSize::parse("--size", "640x480");
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 480u);
    // The separator may be a capital X, and 1 pixel is the smallest size allowed.
    EXPECT_EQ(ViewportSize::parse("--size", "1X1").width, 1u);
    EXPECT_DOUBLE_EQ(ViewOptions::parseViewZoom("--zoom", "1.5"), 1.5);
    // An exponent is allowed, and 0.25, the lower limit of the zoom, is itself valid.
    EXPECT_DOUBLE_EQ(ViewOptions::parseViewZoom("--zoom", "25e-2"), 0.25);
    const PanOffset p = PanOffset::parse("--pan", "-10,5.5");
    EXPECT_DOUBLE_EQ(p.x, -10.0);
    EXPECT_DOUBLE_EQ(p.y, 5.5);
    EXPECT_EQ(parseWholeNumber("--n", "42", 0, 100), 42);
    EXPECT_THROW(parseWholeNumber("--n", "101", 0, 100), UsageError);
}

} // namespace
