/*
 * Checks which base classes each exception type can be caught as, and that message and class name
 * survive the throw. A table row holds a function that throws and the expected answers; the
 * parameterised test runs that function once per catch type through caughtAs, then once more to
 * read the caught object.
 */
#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace com::velorn;

namespace {

struct ThrowCase {
    const char* name;
    // Called several times per case, so it has to throw afresh on each call.
    std::function<void()> raise;
    const char* className;
    bool isError;
    bool isAssertion;
    bool isException;
    bool isRuntime;
};

class ThrowableHierarchy : public ::testing::TestWithParam<ThrowCase> {};

// Gives false both when something else is thrown and when nothing is. The catch of std::exception
// in the test, which must be true, rules out the second case.
template <class E>
bool caughtAs(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

TEST_P(ThrowableHierarchy, IsCatchableAsEachBaseAndKeepsMessageAndClassName)
{
    const ThrowCase& c = GetParam();
    EXPECT_TRUE(caughtAs<std::exception>(c.raise));
    EXPECT_TRUE(caughtAs<Throwable>(c.raise));
    EXPECT_EQ(caughtAs<Error>(c.raise), c.isError);
    EXPECT_EQ(caughtAs<AssertionError>(c.raise), c.isAssertion);
    EXPECT_EQ(caughtAs<Exception>(c.raise), c.isException);
    EXPECT_EQ(caughtAs<RuntimeException>(c.raise), c.isRuntime);
    try {
        c.raise();
        FAIL() << "nothing thrown";
    } catch (const Throwable& t) {
        EXPECT_STREQ(t.what(), "the message");
        EXPECT_EQ(t.getMessage(), "the message");
        EXPECT_STREQ(t.getClassName(), c.className);
    }
}

// The last row passes a class name that differs from the C++ type: a RuntimeException that reports
// IllegalArgumentException, yet is still caught as a RuntimeException.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, ThrowableHierarchy,
    ::testing::Values(
        ThrowCase{"Throwable", [] { throw Throwable("the message"); }, "java/lang/Throwable", false, false, false,
                  false},
        ThrowCase{"Error", [] { throw Error("the message"); }, "java/lang/Error", true, false, false, false},
        ThrowCase{"Exception", [] { throw Exception("the message"); }, "java/lang/Exception", false, false, true,
                  false},
        ThrowCase{"AssertionError", [] { throw AssertionError("the message", "java/lang/AssertionError"); },
                  "java/lang/AssertionError", true, true, false, false},
        ThrowCase{"RuntimeException", [] { throw RuntimeException("the message", kIllegalArgumentException); },
                  "java/lang/IllegalArgumentException", false, false, true, true}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

TEST(Throwable, KeepsItsOwnCopyOfTheClassName)
{
    std::string name = "java/lang/IllegalStateException";
    Throwable t("m", name.c_str());
    // The new text is shorter, so the string normally reuses its buffer, and a Throwable that had
    // kept only the pointer would now show the changed characters.
    name.assign("overwritten");
    EXPECT_STREQ(t.getClassName(), "java/lang/IllegalStateException");
}

} // namespace
