/*
 * Tests the checking layer in Image_Function_Helper, which validates images and regions, makes an
 * output image when the caller gives none, and then calls a supplied body function with full
 * coordinates. The bodies here are recording functions that write their arguments into the global
 * `call`, so each test resets it with `call = Call()` and then compares the call count, image
 * pointers, positions and extras. `oneInputOperations` builds a table of one-input operations in
 * their new-image, given-output and region forms, which several tests reuse. The last test
 * registers counting memory functions for its own image type and checks that an output made for a
 * throwing body is released.
 */
#include "image_function_helper.h"

#include "ImagelibFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The checking layer is exercised with recording region forms: each records the
// arguments it was called with, so the tests see exactly which checks ran before the call
// and what the call received.

namespace {

using Bitmap_Image::Image;
using testsupport::thrownText;
namespace Helper = Image_Function_Helper;

// The exact message every failed check is expected to produce; the tests compare it with the text
// `thrownText` reports, so any change of wording in the library breaks all of these comparisons at
// once.
const char* const badParameters = "Bad input parameters in image function";

// The record of the latest body call, shared by all tests; `count` proves how many bodies ran,
// which is how the tests show that no body runs after a failed check.
struct Call {
    int count = 0;
    const Image* in = nullptr;
    const Image* in2 = nullptr;
    // `in2` and `in3` are written only by the two- and three-input bodies and `maskedHistogram`;
    // `record` never clears them, so a stale pointer survives unless the test resets `call` first.
    const Image* in3 = nullptr;
    const Image* out = nullptr;
    std::vector<uint32_t> positions;  // every x, y, width and height in argument order
    // Non-position arguments converted to double, so bytes, bools, doubles and table sizes can all
    // be compared as one vector type.
    std::vector<double> extras;
    // When set, the next recorded call throws once; used to check cleanup of outputs made by the
    // helper.
    bool throwNext = false;
};
// Global so the plain function pointers handed to the helper can reach it; tests assign `Call()`
// before any check that relies on `count`.
Call call;

// Replaces the stored arguments and bumps the count before throwing, so a failing call still
// counts; the flag clears itself so only one call fails and the following call in the same loop
// succeeds.
void record(const Image* in, const Image* out, std::vector<uint32_t> positions, std::vector<double> extras = {}) {
    ++call.count;
    call.in = in;
    call.out = out;
    call.positions = std::move(positions);
    call.extras = std::move(extras);
    if (call.throwNext) {
        call.throwNext = false;
        throw std::runtime_error("body failed");
    }
}

// Positions are recorded as input origin, output origin, width, height, so a whole 7x5 image shows
// up as {0, 0, 0, 0, 7, 5}.
void oneInput(const Image& in, uint32_t x, uint32_t y, Image& out, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h) {
    record(&in, &out, {x, y, ox, oy, w, h});
}
void withByte(const Image& in, uint32_t x, uint32_t y, Image& out, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h,
              uint8_t v) {
    record(&in, &out, {x, y, ox, oy, w, h}, {double(v)});
}
void withTwoBytes(const Image& in, uint32_t x, uint32_t y, Image& out, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h,
                  uint8_t a, uint8_t b) {
    record(&in, &out, {x, y, ox, oy, w, h}, {double(a), double(b)});
}
void withBools(const Image& in, uint32_t x, uint32_t y, Image& out, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h,
               bool a, bool b) {
    record(&in, &out, {x, y, ox, oy, w, h}, {double(a), double(b)});
}
void withDoubles(const Image& in, uint32_t x, uint32_t y, Image& out, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h,
                 double a, double b) {
    record(&in, &out, {x, y, ox, oy, w, h}, {a, b});
}
// Only the table's size is recorded, which is why the expected extra for LookupTable is 256.
void withTable(const Image& in, uint32_t x, uint32_t y, Image& out, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h,
               const std::vector<uint8_t>& table) {
    record(&in, &out, {x, y, ox, oy, w, h}, {double(table.size())});
}
// `in2` is set before `record`, which leaves it untouched; positions are both input origins, then
// output origin, width, height.
void twoInput(const Image& in1, uint32_t x1, uint32_t y1, const Image& in2, uint32_t x2, uint32_t y2, Image& out,
              uint32_t ox, uint32_t oy, uint32_t w, uint32_t h) {
    call.in2 = &in2;
    record(&in1, &out, {x1, y1, x2, y2, ox, oy, w, h});
}
// Same pattern as `twoInput` with a third input, giving ten positions in argument order.
void threeInput(const Image& in1, uint32_t x1, uint32_t y1, const Image& in2, uint32_t x2, uint32_t y2,
                const Image& in3, uint32_t x3, uint32_t y3, Image& out, uint32_t ox, uint32_t oy, uint32_t w,
                uint32_t h) {
    call.in2 = &in2;
    call.in3 = &in3;
    record(&in1, &out, {x1, y1, x2, y2, x3, y3, ox, oy, w, h});
}
// Unlike the other bodies, this one gets separate input and output sizes: input rectangle first,
// then output rectangle.
void resize(const Image& in, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Image& out, uint32_t ox, uint32_t oy,
            uint32_t ow, uint32_t oh) {
    record(&in, &out, {x, y, w, h, ox, oy, ow, oh});
}
// Result forms are told apart by their filled values: three 7s here, two 9s for `maskedHistogram`
// and four 1s for `projection`.
void vectorResult(const Image& in, uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<uint32_t>& result) {
    record(&in, nullptr, {x, y, w, h});
    result.assign(3, 7u);
}
void maskedHistogram(const Image& in, uint32_t x, uint32_t y, const Image& mask, uint32_t mx, uint32_t my, uint32_t w,
                     uint32_t h, std::vector<uint32_t>& result) {
    call.in2 = &mask;
    record(&in, nullptr, {x, y, mx, my, w, h});
    result.assign(2, 9u);
}
// The direction flag is recorded as an extra: 1 for true, 0 for false.
void projection(const Image& in, uint32_t x, uint32_t y, uint32_t w, uint32_t h, bool horizontal,
                std::vector<uint32_t>& result) {
    record(&in, nullptr, {x, y, w, h}, {double(horizontal)});
    result.assign(4, 1u);
}

// The one-input operations with their output colour counts (0: the input's).
struct OneInputOperation {
    const char* name;
    // The form that returns a newly made output image.
    std::function<Image(const Image&)> make;
    // The form that writes into a caller-supplied output.
    std::function<void(const Image&, Image&)> into;
    std::function<Image(const Image&, uint32_t, uint32_t, uint32_t, uint32_t)> region;  // may be empty
    // Expected colour count of a made output; 0 means the input's own count.
    uint8_t colorCount;
    // The extras the body is expected to receive, matching the fixed arguments each lambda binds.
    std::vector<double> extras;
};

// Each entry binds fixed extra arguments (channel 2, threshold 128, gamma 1.5 and 0.25 and so on)
// and lists those same values as expected extras, so a change to one must be mirrored in the
// other.
std::vector<OneInputOperation> oneInputOperations() {
    // The table is local, so every lambda captures it by value; capturing by reference would leave
    // the lambdas pointing at a destroyed vector once this function returns.
    const std::vector<uint8_t> table(256, 1);
    std::vector<OneInputOperation> ops;
    ops.push_back({"ConvertToGrayScale",
                   [](const Image& i) { return Helper::ConvertToGrayScale(oneInput, i); },
                   [](const Image& i, Image& o) { Helper::ConvertToGrayScale(oneInput, i, o); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::ConvertToGrayScale(oneInput, i, x, y, w, h);
                   },
                   1,
                   {}});
    ops.push_back({"ConvertToRgb",
                   [](const Image& i) { return Helper::ConvertToRgb(oneInput, i); },
                   [](const Image& i, Image& o) { Helper::ConvertToRgb(oneInput, i, o); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::ConvertToRgb(oneInput, i, x, y, w, h);
                   },
                   3,
                   {}});
    ops.push_back({"ExtractChannel",
                   [](const Image& i) { return Helper::ExtractChannel(withByte, i, 2); },
                   [](const Image& i, Image& o) { Helper::ExtractChannel(withByte, i, o, 2); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::ExtractChannel(withByte, i, x, y, w, h, 2);
                   },
                   1,
                   {2}});
    ops.push_back({"Flip",
                   [](const Image& i) { return Helper::Flip(withBools, i, true, false); },
                   [](const Image& i, Image& o) { Helper::Flip(withBools, i, o, true, false); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::Flip(withBools, i, x, y, w, h, true, false);
                   },
                   1,
                   {1, 0}});
    ops.push_back({"GammaCorrection",
                   [](const Image& i) { return Helper::GammaCorrection(withDoubles, i, 1.5, 0.25); },
                   [](const Image& i, Image& o) { Helper::GammaCorrection(withDoubles, i, o, 1.5, 0.25); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::GammaCorrection(withDoubles, i, x, y, w, h, 1.5, 0.25);
                   },
                   1,
                   {1.5, 0.25}});
    ops.push_back({"Invert",
                   [](const Image& i) { return Helper::Invert(oneInput, i); },
                   [](const Image& i, Image& o) { Helper::Invert(oneInput, i, o); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::Invert(oneInput, i, x, y, w, h);
                   },
                   0,
                   {}});
    ops.push_back({"LookupTable",
                   [table](const Image& i) { return Helper::LookupTable(withTable, i, table); },
                   [table](const Image& i, Image& o) { Helper::LookupTable(withTable, i, o, table); },
                   [table](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::LookupTable(withTable, i, x, y, w, h, table);
                   },
                   1,
                   {256}});
    ops.push_back({"Normalize",
                   [](const Image& i) { return Helper::Normalize(oneInput, i); },
                   [](const Image& i, Image& o) { Helper::Normalize(oneInput, i, o); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::Normalize(oneInput, i, x, y, w, h);
                   },
                   1,
                   {}});
    ops.push_back({"RgbToBgr",
                   [](const Image& i) { return Helper::RgbToBgr(oneInput, i); },
                   [](const Image& i, Image& o) { Helper::RgbToBgr(oneInput, i, o); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::RgbToBgr(oneInput, i, x, y, w, h);
                   },
                   3,
                   {}});
    ops.push_back({"Shift",
                   [](const Image& i) { return Helper::Shift(withDoubles, i, -2.5, 0.75); },
                   [](const Image& i, Image& o) { Helper::Shift(withDoubles, i, o, -2.5, 0.75); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::Shift(withDoubles, i, x, y, w, h, -2.5, 0.75);
                   },
                   1,
                   {-2.5, 0.75}});
    ops.push_back({"Threshold",
                   [](const Image& i) { return Helper::Threshold(withByte, i, 128); },
                   [](const Image& i, Image& o) { Helper::Threshold(withByte, i, o, 128); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::Threshold(withByte, i, x, y, w, h, 128);
                   },
                   1,
                   {128}});
    ops.push_back({"Threshold (two levels)",
                   [](const Image& i) { return Helper::Threshold(withTwoBytes, i, 10, 20); },
                   [](const Image& i, Image& o) { Helper::Threshold(withTwoBytes, i, o, 10, 20); },
                   [](const Image& i, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
                       return Helper::Threshold(withTwoBytes, i, x, y, w, h, 10, 20);
                   },
                   1,
                   {10, 20}});
    return ops;
}

}  // namespace

// Runs every one-input operation on a one-colour and a three-colour image and checks the size,
// colour count and alignment of the made output and what the body received.
TEST(ImageFunctionHelper, NewImageFormsMakeTheOperationsOutput) {
    const Image grey(7, 5), colour(7, 5, 3, 4);
    for (const OneInputOperation& op : oneInputOperations()) {
        for (const Image* in : {&grey, &colour}) {
            SCOPED_TRACE(::testing::Message() << op.name << " on " << int(in->colorCount()) << " colours");
            // Reset so the count of 1 below reflects only this operation.
            call = Call();
            const Image out = op.make(*in);
            EXPECT_EQ(out.width(), 7u);
            EXPECT_EQ(out.height(), 5u);
            // For Invert (0) a 3-colour input gives 3; every other entry fixes its own count
            // regardless of the input.
            EXPECT_EQ(out.colorCount(), op.colorCount == 0 ? in->colorCount() : op.colorCount);
            // Alignment 1 is expected for both inputs, although the colour one was built with a
            // fourth argument of 4.
            EXPECT_EQ(out.alignment(), 1);
            ASSERT_EQ(call.count, 1);
            EXPECT_EQ(call.in, in);
            // The whole image: both origins at 0, 0, and the full 7 by 5 size.
            EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 0, 0, 7, 5}));
            EXPECT_EQ(call.extras, op.extras);
        }
    }
}

// Given outputs must match the input's width and height; both images must be non-empty.
TEST(ImageFunctionHelper, GivenOutputFormsNeedUsableImagesOfOneSize) {
    const Image in(6, 4), colour(6, 4, 3);
    Image out(6, 4), wider(7, 4), taller(6, 5), empty;
    for (const OneInputOperation& op : oneInputOperations()) {
        SCOPED_TRACE(op.name);
        call = Call();
        op.into(in, out);
        ASSERT_EQ(call.count, 1);
        EXPECT_EQ(call.out, &out);
        EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 0, 0, 6, 4}));
        // A 3-colour input into a 1-colour output still reaches the body, so the colour count is
        // not part of this form's checks.
        op.into(colour, out);  // colour counts may differ: the body decides
        EXPECT_EQ(call.count, 2);

        EXPECT_EQ(thrownText([&] { op.into(in, wider); }), badParameters);
        EXPECT_EQ(thrownText([&] { op.into(in, taller); }), badParameters);
        EXPECT_EQ(thrownText([&] { op.into(in, empty); }), badParameters);
        EXPECT_EQ(thrownText([&] { op.into(empty, out); }), badParameters);
        // Four failed checks left the count at 2, so each check throws before the body is called.
        EXPECT_EQ(call.count, 2) << "the body must not run after a failed check";
    }
}

// The region must lie inside the input and have non-zero width and height; the made output takes
// the region's size.
TEST(ImageFunctionHelper, RegionFormsCheckTheRegion) {
    const Image in(10, 8, 3, 4);
    for (const OneInputOperation& op : oneInputOperations()) {
        SCOPED_TRACE(op.name);
        call = Call();
        // x 3 plus width 7 is 10, the input's width, and y 2 plus height 6 is 8, its height, so
        // the region touches both edges and is accepted.
        const Image out = op.region(in, 3, 2, 7, 6);  // ends exactly at the right and bottom
        EXPECT_EQ(out.width(), 7u);
        EXPECT_EQ(out.height(), 6u);
        EXPECT_EQ(out.colorCount(), op.colorCount == 0 ? 3 : op.colorCount);
        EXPECT_EQ(call.positions, (std::vector<uint32_t>{3, 2, 0, 0, 7, 6}));

        // x 4 plus width 7 gives 11, one past the width of 10.
        EXPECT_EQ(thrownText([&] { op.region(in, 4, 2, 7, 6); }), badParameters);
        // y 3 plus height 6 gives 9, one past the height of 8.
        EXPECT_EQ(thrownText([&] { op.region(in, 3, 3, 7, 6); }), badParameters);
        EXPECT_EQ(thrownText([&] { op.region(in, 0, 0, 0, 6); }), badParameters);
        EXPECT_EQ(thrownText([&] { op.region(in, 0, 0, 7, 0); }), badParameters);
        // An empty input fails even for a 1x1 region at the origin.
        EXPECT_EQ(thrownText([&] { op.region(Image(), 0, 0, 1, 1); }), badParameters);
        EXPECT_EQ(call.count, 1);
    }
    // Copy has the region form only, and keeps the input's colour count.
    call = Call();
    // The region (1, 1) of size 4 by 4 is inside the 10 by 8 input, so the result is 4 wide.
    const Image copy = Helper::Copy(oneInput, in, 1, 1, 4, 4);
    EXPECT_EQ(copy.colorCount(), 3);
    EXPECT_EQ(copy.width(), 4u);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{1, 1, 0, 0, 4, 4}));
}

TEST(ImageFunctionHelper, TwoInputForms) {
    // Each Helper name is overloaded, so these pointer types pick the wanted overload when the
    // table below is initialised.
    typedef Image (*NewForm)(Helper::FunctionTemplate::TwoInput, const Image&, const Image&);
    typedef void (*IntoForm)(Helper::FunctionTemplate::TwoInput, const Image&, const Image&, Image&);
    typedef Image (*RegionForm)(Helper::FunctionTemplate::TwoInput, const Image&, uint32_t, uint32_t, const Image&,
                                uint32_t, uint32_t, uint32_t, uint32_t);
    struct Op {
        const char* name;
        NewForm make;
        IntoForm into;
        RegionForm region;
    };
    const Op ops[] = {
        {"AbsoluteDifference", Helper::AbsoluteDifference, Helper::AbsoluteDifference, Helper::AbsoluteDifference},
        {"BitwiseAnd", Helper::BitwiseAnd, Helper::BitwiseAnd, Helper::BitwiseAnd},
        {"BitwiseOr", Helper::BitwiseOr, Helper::BitwiseOr, Helper::BitwiseOr},
        {"BitwiseXor", Helper::BitwiseXor, Helper::BitwiseXor, Helper::BitwiseXor},
        {"Maximum", Helper::Maximum, Helper::Maximum, Helper::Maximum},
        {"Minimum", Helper::Minimum, Helper::Minimum, Helper::Minimum},
        {"Subtract", Helper::Subtract, Helper::Subtract, Helper::Subtract},
    };
    // `a` has 3 colours and `b` one, at the same size; `small` differs in both sides, so it makes
    // the whole-image checks fail.
    const Image a(8, 6, 3), b(8, 6), small(5, 5);
    Image out(8, 6), wrong(8, 7);
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        call = Call();
        const Image made = op.make(twoInput, a, b);
        // The made output takes its colour count from the first input, not the second.
        EXPECT_EQ(made.colorCount(), 3);  // the first input's
        EXPECT_EQ(made.width(), 8u);
        EXPECT_EQ(call.in2, &b);
        EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 8, 6}));
        // Whole-image inputs of different sizes are rejected.
        EXPECT_EQ(thrownText([&] { op.make(twoInput, a, small); }), badParameters);

        op.into(twoInput, a, b, out);
        EXPECT_EQ(call.out, &out);
        EXPECT_EQ(thrownText([&] { op.into(twoInput, a, b, wrong); }), badParameters);

        // `a` at x 3 with width 5 reaches 8 and at y 1 with height 5 reaches 6, exactly its size;
        // `small` is used whole.
        const Image region = op.region(twoInput, a, 3, 1, small, 0, 0, 5, 5);
        EXPECT_EQ(region.width(), 5u);
        EXPECT_EQ(region.colorCount(), 3);
        EXPECT_EQ(call.positions, (std::vector<uint32_t>{3, 1, 0, 0, 0, 0, 5, 5}));
        // x 4 plus width 5 is 9, past `a`'s width of 8.
        EXPECT_EQ(thrownText([&] { op.region(twoInput, a, 4, 1, small, 0, 0, 5, 5); }), badParameters);
        // The region check also applies to the second input: x 1 plus 5 is 6, past `small`'s width
        // of 5.
        EXPECT_EQ(thrownText([&] { op.region(twoInput, a, 0, 0, small, 1, 0, 5, 5); }), badParameters);
        // Only make, into and the good region call ran; the three failures added nothing.
        EXPECT_EQ(call.count, 3);
    }
}

TEST(ImageFunctionHelper, MergeResizeAndTranspose) {
    const Image r(6, 4), g(6, 4), b(6, 4), odd(5, 4);
    call = Call();
    // Three one-colour inputs of one size make a 3-colour output; positions are three input
    // origins, the output origin, width and height.
    const Image merged = Helper::Merge(threeInput, r, g, b);
    EXPECT_EQ(merged.colorCount(), 3);
    EXPECT_EQ(merged.width(), 6u);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 6, 4}));
    // One input 5 wide against two 6 wide is rejected.
    EXPECT_EQ(thrownText([&] { Helper::Merge(threeInput, r, g, odd); }), badParameters);
    Image mergedOut(6, 4, 3), mergedWrong(5, 4, 3);
    Helper::Merge(threeInput, r, g, b, mergedOut);
    EXPECT_EQ(call.out, &mergedOut);
    // The given output must also match the inputs' size, here 5 against 6.
    EXPECT_EQ(thrownText([&] { Helper::Merge(threeInput, r, g, b, mergedWrong); }), badParameters);
    // `r` at x 1 with width 5 ends at 6, its width; `odd` is used whole.
    const Image mergedRegion = Helper::Merge(threeInput, r, 1, 0, g, 0, 0, odd, 0, 0, 5, 4);
    EXPECT_EQ(mergedRegion.width(), 5u);
    EXPECT_EQ(mergedRegion.colorCount(), 3);
    // `r` at x 2 with width 5 would end at 7, past its width of 6.
    EXPECT_EQ(thrownText([&] { Helper::Merge(threeInput, r, 2, 0, g, 0, 0, odd, 0, 0, 5, 4); }), badParameters);

    // Resizing takes any sizes.
    const Image resized = Helper::Resize(resize, r, 13, 2);
    EXPECT_EQ(resized.width(), 13u);
    EXPECT_EQ(resized.height(), 2u);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 6, 4, 0, 0, 13, 2}));
    Image anySize(3, 9);
    Helper::Resize(resize, r, anySize);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 6, 4, 0, 0, 3, 9}));
    // The input region (1, 1, 5, 3) fits in 6x4 and the output is made 10 by 6.
    const Image resizedRegion = Helper::Resize(resize, r, 1, 1, 5, 3, 10, 6);
    EXPECT_EQ(resizedRegion.width(), 10u);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{1, 1, 5, 3, 0, 0, 10, 6}));
    // x 2 plus width 5 is 7, past the width of 6.
    EXPECT_EQ(thrownText([&] { Helper::Resize(resize, r, 2, 1, 5, 3, 10, 6); }), badParameters);
    Image empty;
    // Any output size is accepted, but an empty one is rejected.
    EXPECT_EQ(thrownText([&] { Helper::Resize(resize, r, empty); }), badParameters);

    // A transposition swaps the sides.
    const Image wide(640, 480);
    // The made output is 480 by 640, while the body is still given the input's 640 by 480.
    const Image transposed = Helper::Transpose(oneInput, wide);
    EXPECT_EQ(transposed.width(), 480u);
    EXPECT_EQ(transposed.height(), 640u);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 0, 0, 640, 480}));
    Image anyOut(2, 2);
    // A 2x2 output is accepted for a 640x480 input here, so this form leaves the size check to the
    // body.
    Helper::Transpose(oneInput, wide, anyOut);
    EXPECT_EQ(call.out, &anyOut);
    // The region is 30 wide and 40 high, so the made output is 40 wide and 30 high.
    const Image transposedRegion = Helper::Transpose(oneInput, wide, 10, 20, 30, 40);
    EXPECT_EQ(transposedRegion.width(), 40u);
    EXPECT_EQ(transposedRegion.height(), 30u);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{10, 20, 0, 0, 30, 40}));
}

// Forms that fill a vector of counts instead of an output image.
TEST(ImageFunctionHelper, VectorResults) {
    const Image image(9, 7), mask(9, 7), other(8, 7), empty;
    std::vector<uint32_t> result;

    call = Call();
    // Positions here are origin, width, height, since the body has no output image.
    Helper::Accumulate(vectorResult, image, result);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 9, 7}));
    EXPECT_EQ(thrownText([&] { Helper::Accumulate(vectorResult, empty, result); }), badParameters);

    // The whole-image form returning a new histogram leaves every check to the body.
    EXPECT_EQ(Helper::Histogram(vectorResult, empty), (std::vector<uint32_t>{7, 7, 7}));
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 0, 0}));
    // The form taking a result vector does check for an empty image.
    EXPECT_EQ(thrownText([&] { Helper::Histogram(vectorResult, empty, result); }), badParameters);
    EXPECT_EQ(Helper::Histogram(vectorResult, image, 2, 3, 7, 4), (std::vector<uint32_t>{7, 7, 7}));
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{2, 3, 7, 4}));
    // x 3 plus width 7 is 10, past the width of 9.
    EXPECT_EQ(thrownText([&] { Helper::Histogram(vectorResult, image, 3, 3, 7, 4); }), badParameters);

    EXPECT_EQ(Helper::Histogram(maskedHistogram, image, mask), (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(call.in2, &mask);
    // The mask must have the image's size: 8 wide against 9.
    EXPECT_EQ(thrownText([&] { Helper::Histogram(maskedHistogram, image, other); }), badParameters);
    EXPECT_EQ(thrownText([&] { Helper::Histogram(maskedHistogram, image, other, result); }), badParameters);
    // With regions, masks of other sizes work: the image at x 1 with width 8 ends at 9, and the
    // 8-wide mask is used from its origin.
    EXPECT_EQ(Helper::Histogram(maskedHistogram, image, 1, 0, other, 0, 0, 8, 7), (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{1, 0, 0, 0, 8, 7}));
    // x 2 plus width 8 is 10, past the image width of 9.
    EXPECT_EQ(thrownText([&] { Helper::Histogram(maskedHistogram, image, 2, 0, other, 0, 0, 8, 7); }), badParameters);

    // Projections check nothing themselves and pass the flag on.
    EXPECT_EQ(Helper::ProjectionProfile(projection, empty, true), (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(call.extras, (std::vector<double>{1}));
    Helper::ProjectionProfile(projection, image, false, result);
    EXPECT_EQ(call.extras, (std::vector<double>{0}));
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{0, 0, 9, 7}));
    // Region values are passed on unchanged; nothing is checked against the 9x7 image.
    Helper::ProjectionProfile(projection, image, 1, 2, 3, 4, true);
    EXPECT_EQ(call.positions, (std::vector<uint32_t>{1, 2, 3, 4}));
}

namespace {

// Memory functions that count outstanding allocations in `live`, so the test below can see whether
// a made output was freed.
struct CountingMemory {
    static int live;
    static uint8_t* allocate(size_t size) {
        ++live;
        return new uint8_t[size];
    }
    static void release(uint8_t* data) {
        --live;
        delete[] data;
    }
    static void copy(uint8_t* out, uint8_t* in, size_t size) { std::memcpy(out, in, size); }
    static void set(uint8_t* data, uint8_t value, size_t size) { std::memset(data, value, size); }
};
int CountingMemory::live = 0;

// The type value given to `CountedImage` and registered with the counting functions; made outputs
// are expected to carry it.
const uint8_t countedType = 91;

class CountedImage : public Image {
public:
    // The type is set before `resize`, so the buffer is allocated through the functions registered
    // for that type; the test checks `live` is 1 right after building one.
    CountedImage(uint32_t width, uint32_t height) {
        setType(countedType);
        resize(width, height);
    }
};

}  // namespace

// `counting` keeps the counting functions registered for this test's scope; `live` 1 stands for
// the input alone.
TEST(ImageFunctionHelper, AnOutputMadeForAFailingBodyIsReleased) {
    const testsupport::ScopedMemoryFunctions counting(countedType, &CountingMemory::allocate, &CountingMemory::release,
                                                      &CountingMemory::copy, &CountingMemory::set);
    const CountedImage in(5, 5);
    ASSERT_EQ(CountingMemory::live, 1);
    for (const OneInputOperation& op : oneInputOperations()) {
        SCOPED_TRACE(op.name);
        call = Call();
        call.throwNext = true;
        // The helper made an output before the body threw; `live` back at 1 shows that output was
        // released while the exception propagated.
        EXPECT_THROW(op.make(in), std::runtime_error);
        EXPECT_EQ(CountingMemory::live, 1);
        call.throwNext = true;
        // The region form is checked the same way with a 2x2 output.
        EXPECT_THROW(op.region(in, 0, 0, 2, 2), std::runtime_error);
        EXPECT_EQ(CountingMemory::live, 1);
        // Made outputs carry the input's type.
        const Image made = op.make(in);
        EXPECT_EQ(made.type(), 91);
    }
    EXPECT_EQ(CountingMemory::live, 1);
}
