/*
 * Checks how GxTransformationPair classifies itself by which of its two pointers are set, and that
 * the three transformation exceptions can be caught as RuntimeException with message, class name
 * and concrete type preserved. The two subjects are independent of each other.
 */
#include <vlTransformation/EmptyTransformationException.h>
#include <vlTransformation/FirstComponentNotAffineTransformationException.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>
#include <vlTransformation/NonMappableTransformationException.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GxTransformationPair, TellsEmptySingleAndCompositePairsApart)
{
    // These live on the stack and the pair returns their very addresses, so it refers to the
    // caller's objects and must not delete them.
    GxAffineTransformation first, second;
    const GxTransformationPair empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isComposite());
    EXPECT_EQ(empty.getFirst(), nullptr);

    const GxTransformationPair single(&first);
    EXPECT_FALSE(single.isEmpty());
    EXPECT_FALSE(single.isComposite());
    EXPECT_EQ(single.getFirst(), &first);
    EXPECT_EQ(single.getSecond(), nullptr);

    const GxTransformationPair composite(&first, &second);
    EXPECT_TRUE(composite.isComposite());
    EXPECT_EQ(composite.getSecond(), &second);

    // A second component alone already makes the pair composite. isComposite() therefore does not
    // promise a first component, and getFirst() has to be checked for null before use.
    const GxTransformationPair secondOnly(nullptr, &second);
    EXPECT_FALSE(secondOnly.isEmpty());
    EXPECT_TRUE(secondOnly.isComposite());
    EXPECT_EQ(secondOnly.getFirst(), nullptr);
}

// Throws E and catches it by reference to the base class, which keeps the dynamic type; caught by
// value, the object would be sliced and the dynamic_cast to E would fail.
template <class E>
void expectRuntimeExceptionCarrying(const std::string& message)
{
    try {
        throw E(message);
    } catch (const com::velorn::RuntimeException& e) {
        EXPECT_EQ(e.getMessage(), message);
        EXPECT_STREQ(e.what(), message.c_str());
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        EXPECT_NE(dynamic_cast<const E*>(&e), nullptr);
        return;
    }
    ADD_FAILURE() << "not a RuntimeException";
}

TEST(TransformationExceptions, AreRuntimeExceptionsMadeFromAMessage)
{
    expectRuntimeExceptionCarrying<EmptyTransformationException>("empty");
    expectRuntimeExceptionCarrying<NonMappableTransformationException>("not mappable");
    expectRuntimeExceptionCarrying<FirstComponentNotAffineTransformationException>("not affine");
}

} // namespace
