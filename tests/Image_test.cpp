#include "Image.h"

#include <gtest/gtest.h>

TEST(Exception, WhatIsTheFormattedText) {
    qxalgo::Exception e(-3, "m", "f", "x", 7);
    EXPECT_STREQ(e.what(), "ridovera Error: m (code: -3) in the function f of file x at line 7");
    EXPECT_STREQ(qxalgo::Exception().what(), "");
}

TEST(Image, DefaultHoldsOneZeroByteAndIsNotValid) {
    qxalgo::Image img;
    ASSERT_EQ(img.getBuffer().size(), 1u);
    EXPECT_EQ(img.getBuffer()[0], 0);
    EXPECT_EQ(img.getImageCols(), 1);
    EXPECT_EQ(img.getImageRows(), 1);
    EXPECT_EQ(img.getExposureTime(), 0.0f);
    EXPECT_FALSE(img.isValid());
}
