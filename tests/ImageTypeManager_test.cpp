/*
 * Tests the process-wide ImageTypeManager: the function table registered for type 0 at load time,
 * the slot-by-slot merge rules for further tables, and the error messages for missing entries. It
 * also covers intertype conversion functions, empty sample images per type, and the intertype
 * conversion flag. Two smaller groups check the simd switches and processor probe, and bmmath's
 * tolerant comparisons and angle conversions. The registry is shared by every test in the
 * executable and later tests add types 60 and 120, so the test expecting only type 0 must come
 * first in declaration order.
 */
#include "bmmath.h"
#include "image_function.h"
#include "image_function_helper.h"
#include "image_type_manager.h"
#include "simd.h"

#include "ImagelibFixtures.h"
#include "ScopedState.h"

#include <gtest/gtest.h>

#include <string>

// This executable, like every other, links the core library as a whole; the load-time
// registration and the processor probe must have run before main().

namespace {

using Bitmap_Image::Image;
using testsupport::thrownText;
// A table of function-pointer slots, numbered 0 to slotCount-1. isSet tells whether a slot holds a
// function.
typedef Image_Function_Helper::FunctionTableHolder Table;

class TypedImage : public Image {
public:
    // Sets only the type and allocates nothing, so it serves just as the type key in
    // registrations.
    explicit TypedImage(uint8_t type) { setType(type); }
};

// Two distinct functions, so their addresses show which conversion registration is in effect.
void convertOne(const Image&, Image&) {}
void convertTwo(const Image&, Image&) {}

// Its address marks the GetPixel slot, so the merge test can tell whether that slot kept its first
// value.
uint8_t histogramStub(const Image&, uint32_t, uint32_t) { return 0; }
// Differs from Image_Function::Histogram, so finding it in type 0's table would mean the slot was
// replaced.
void otherHistogram(const Image&, uint32_t, uint32_t, uint32_t, uint32_t, std::vector<uint32_t>&) {}

}  // namespace

// Runs first (declaration order): the tests below register further types.
TEST(ImageTypeManager, TheEightBitTypeIsRegisteredAtLoad) {
    const std::vector<uint8_t> types = ImageTypeManager::instance().imageTypes();
    EXPECT_EQ(types, std::vector<uint8_t>{0});

    const Table& table = ImageTypeManager::instance().functionTable(0);
    // Slots run from 0 to 32, so slot 33 is past the end and isSet reports false for it.
    EXPECT_EQ(Table::slotCount, 33u);
    // The operations this library holds are in their slots, and point at the image
    // functions themselves.
    EXPECT_TRUE(table.isSet(13));  // Histogram
    EXPECT_TRUE(table.isSet(30));  // Threshold, one level
    EXPECT_TRUE(table.isSet(31));  // Threshold, two levels
    // The casts pick the overload of Image_Function::Histogram or Threshold whose type matches
    // each slot; Threshold and ThresholdDouble hold two overloads of the same name.
    EXPECT_EQ(table.Histogram,
              static_cast<Image_Function_Helper::FunctionTemplate::HistogramForm4>(&Image_Function::Histogram));
    EXPECT_EQ(table.Threshold,
              static_cast<Image_Function_Helper::FunctionTemplate::ThresholdForm4>(&Image_Function::Threshold));
    EXPECT_EQ(table.ThresholdDouble,
              static_cast<Image_Function_Helper::FunctionTemplate::ThresholdDoubleForm4>(&Image_Function::Threshold));
    EXPECT_FALSE(table.isSet(33));
}

TEST(ImageTypeManager, MissingEntriesAreReported) {
    ImageTypeManager& manager = ImageTypeManager::instance();
    // Type 1 has no table, so the lookup throws rather than returning an empty one.
    EXPECT_EQ(thrownText([&] { manager.functionTable(1); }), "Function table is not initialised");
    EXPECT_EQ(thrownText([&] { manager.convert(0, 1); }),
              "Copy function between different image types is not registered");
    EXPECT_EQ(thrownText([&] { manager.image(250); }), "Image is not registered");
    const Image grey;
    // A conversion needs two different types; registering one from type 0 to type 0 is refused,
    // and no such entry is made.
    EXPECT_EQ(thrownText([&] { manager.setConvertFunction(&convertOne, grey, grey); }),
              "Cannot register same type images for intertype copy");
    EXPECT_EQ(thrownText([&] { manager.convert(0, 0); }),
              "Copy function between different image types is not registered");
}

TEST(ImageTypeManager, TablesMergeSlotBySlot) {
    ImageTypeManager& manager = ImageTypeManager::instance();
    const uint8_t type = 60;

    // A default table starts with every slot empty, which is why slot 13 is unset after this
    // registration.
    Table first;
    first.GetPixel = &histogramStub;
    manager.setFunctionTable(type, first, false);
    EXPECT_EQ(manager.functionTable(type).GetPixel, &histogramStub);
    EXPECT_FALSE(manager.functionTable(type).isSet(13));

    // Without overwrite a set slot stays; an empty slot takes the new one.
    Table second;
    second.Histogram = &Image_Function::Histogram;
    second.GetPixel = nullptr;
    manager.setFunctionTable(type, second, false);
    EXPECT_EQ(manager.functionTable(type).GetPixel, &histogramStub);
    EXPECT_TRUE(manager.functionTable(type).isSet(13));

    // With overwrite a set slot is replaced only by a set slot, never cleared.
    Table third;
    third.Histogram = nullptr;
    third.Threshold = &Image_Function::Threshold;
    // With overwrite, each set slot of the new table replaces the stored one, and its empty slots
    // leave the stored ones as they are.
    manager.setFunctionTable(type, third, true);
    EXPECT_EQ(manager.functionTable(type).GetPixel, &histogramStub);
    EXPECT_TRUE(manager.functionTable(type).isSet(13));
    EXPECT_TRUE(manager.functionTable(type).isSet(30));

    const std::vector<uint8_t> types = manager.imageTypes();
    EXPECT_EQ(types, (std::vector<uint8_t>{0, type}));  // ascending

    // A second registration of type 0 without overwrite leaves its slots alone.
    Table replacement;
    replacement.Histogram = &otherHistogram;
    // Type 0 was registered at load, so without overwrite its Histogram slot keeps the library
    // function.
    manager.setFunctionTable(0, replacement, false);
    EXPECT_EQ(manager.functionTable(0).Histogram,
              static_cast<Image_Function_Helper::FunctionTemplate::HistogramForm4>(&Image_Function::Histogram));
}

TEST(ImageTypeManager, ConversionsAndSampleImages) {
    ImageTypeManager& manager = ImageTypeManager::instance();
    const Image grey;
    const TypedImage other(120);

    manager.setConvertFunction(&convertOne, grey, other);
    // Conversions are keyed by the ordered pair of types: 0 to 120 does not register 120 to 0.
    EXPECT_EQ(manager.convert(0, 120), &convertOne);
    EXPECT_EQ(thrownText([&] { manager.convert(120, 0); }),
              "Copy function between different image types is not registered");
    // Registering the same pair again replaces the function, with no overwrite flag involved.
    manager.setConvertFunction(&convertTwo, grey, other);
    EXPECT_EQ(manager.convert(0, 120), &convertTwo);

    // A registered type yields an empty image of that type; a grey sample has colour count 1.
    const Image sample = manager.image(120);
    EXPECT_EQ(sample.type(), 120);
    EXPECT_TRUE(sample.empty());
    const Image greySample = manager.image(0);
    EXPECT_EQ(greySample.type(), 0);
    EXPECT_EQ(greySample.colorCount(), 1);

    EXPECT_FALSE(manager.isIntertypeConversionEnabled());
    // Turns the flag off again however the test ends, so later tests see it disabled.
    const testsupport::OnScopeExit conversionOff([&] { manager.enableIntertypeConversion(false); });
    manager.enableIntertypeConversion(true);
    EXPECT_TRUE(manager.isIntertypeConversionEnabled());
    manager.enableIntertypeConversion(false);
}

TEST(Simd, SwitchesAndTheProbe) {
    // Every switch and the probe come back as they were, however the test ends.
    testsupport::ScopedValue<bool> avx(simd::isAvxEnabled), sse(simd::isSseEnabled), neon(simd::isNeonEnabled),
        probe(simd::isSseAvailable);
#if defined(__x86_64__)
    EXPECT_TRUE(simd::isSseAvailable);  // every x86-64 processor has SSE2
#endif
    EXPECT_TRUE(simd::isAvxEnabled);
    EXPECT_TRUE(simd::isSseEnabled);
    EXPECT_TRUE(simd::isNeonEnabled);
    // SSE is chosen only when the processor has it and its switch is on; otherwise the plain CPU
    // code is chosen.
    EXPECT_EQ(simd::actualSimdType(), simd::isSseAvailable ? simd::sse_function : simd::cpu_function);

    simd::EnableSse(false);
    EXPECT_EQ(simd::actualSimdType(), simd::cpu_function);
    // Pins the numbers of the enumerators: cpu_function is 3, and sse_function is checked as 1
    // below.
    EXPECT_EQ(static_cast<int>(simd::actualSimdType()), 3);
    simd::EnableSse(true);

    simd::EnableAvx(false);
    simd::EnableNeon(false);
    EXPECT_EQ(simd::actualSimdType(), simd::isSseAvailable ? simd::sse_function : simd::cpu_function);
    // EnableSimd sets all three switches together.
    simd::EnableSimd(false);
    EXPECT_FALSE(simd::isAvxEnabled || simd::isSseEnabled || simd::isNeonEnabled);
    simd::EnableSimd(true);
    EXPECT_TRUE(simd::isAvxEnabled && simd::isSseEnabled && simd::isNeonEnabled);

    // A processor without SSE2 never gets the SSE loops, whatever the switches say.
    const bool probed = simd::isSseAvailable;
    // The probe's result is overwritten here, and the value saved just before is put back after
    // the check.
    simd::isSseAvailable = false;
    EXPECT_EQ(simd::actualSimdType(), simd::cpu_function);
    simd::isSseAvailable = probed;
    EXPECT_EQ(static_cast<int>(simd::sse_function), 1);
}

// The double tolerance lies between 5e-11, taken as equal to 0, and 1e-10, taken as unequal. For
// floats near 1 it lies between 5e-6 and 2e-5.
TEST(Bmmath, ComparisonsAndAngles) {
    EXPECT_TRUE(bmmath::isEqual<double>(0.0, 5e-11));
    EXPECT_FALSE(bmmath::isEqual<double>(0.0, 1e-10));
    EXPECT_TRUE(bmmath::isEqual<double>(-3.0, -3.0));
    EXPECT_TRUE(bmmath::isEqual<float>(1.0f, 1.000005f));
    EXPECT_FALSE(bmmath::isEqual<float>(1.0f, 1.00002f));
    EXPECT_TRUE(bmmath::isEqual<double>(bmmath::toDegrees(bmmath::toRadians(90.0)), 90.0));
    EXPECT_DOUBLE_EQ(bmmath::toRadians(180.0), 3.141592653589793);
    EXPECT_DOUBLE_EQ(bmmath::toDegrees(3.141592653589793 / 4), 45.0);
}
