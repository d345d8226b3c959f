/*
 * Tests the Bitmap_Image::Image template: how rows are laid out from width, colour count and
 * alignment, how pixel buffers are got and returned through a process-wide table of memory
 * functions indexed by image type, and how generate, copy, assignment and move behave. A fixture
 * puts counting functions into that table under one type for the length of each test. This lets a
 * test count allocations and releases, and make exactly the next allocation throw. TypedImage sets
 * its type before it allocates, so its buffer comes from that type's entries rather than from type
 * 0's. Other tests use plain images of type 0, whose entries the first image installs.
 */
#include "image_exception.h"
#include "image_template.h"

#include "ImagelibFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

using Bitmap_Image::Image;
using testsupport::allBytes;
using testsupport::thrownText;
typedef Image::FunctionFacade Facade;

// An image of another memory type, as a derived image kind would make it.
class TypedImage : public Image {
public:
    // The order matters: resize allocates through the memory functions of the current type, so the
    // type must be set first. Colour count and alignment are set before resize because changing
    // either empties an image that already holds pixels.
    explicit TypedImage(uint8_t type, uint32_t width = 0, uint32_t height = 0, uint8_t colorCount = 1,
                        uint8_t alignment = 1) {
        setType(type);
        setColorCount(colorCount);
        setAlignment(alignment);
        resize(width, height);
    }
};

// Counting memory functions for a test type, with an allocation that can be made to fail.
struct CountingMemory {
    // Counts only allocations that succeeded; a forced failure throws before the increment.
    static int allocations;
    static int releases;
    // When true, the next allocate throws std::bad_alloc and clears the flag first, so exactly one
    // call fails each time a test sets it.
    static bool failNext;
    static uint8_t* allocate(size_t size) {
        if (failNext) {
            failNext = false;
            throw std::bad_alloc();
        }
        ++allocations;
        return new uint8_t[size];
    }
    static void release(uint8_t* data) {
        ++releases;
        delete[] data;
    }
    static void copy(uint8_t* out, uint8_t* in, size_t size) { std::memcpy(out, in, size); }
    static void set(uint8_t* data, uint8_t value, size_t size) { std::memset(data, value, size); }
    // Statics outlive a test, so SetUp calls this to start every test of the fixture from zero
    // with no pending failure.
    static void reset() {
        allocations = 0;
        releases = 0;
        failNext = false;
    }
};
int CountingMemory::allocations = 0;
int CountingMemory::releases = 0;
bool CountingMemory::failNext = false;

// The type the fixture's counting functions are registered under.
const uint8_t countingType = 77;
// A type this file never gives memory functions, so every table lookup for it finds an empty
// entry.
const uint8_t unregisteredType = 201;

// The counting functions sit in the process-wide memory table only while a test of this
// fixture runs; the entries there before come back after it.
class ImageTemplateTest : public ::testing::Test {
protected:
    // counting_ is already in place at this point, because member initialisers run when the
    // fixture is constructed, before SetUp.
    void SetUp() override { CountingMemory::reset(); }

    const testsupport::ScopedMemoryFunctions counting_{countingType, &CountingMemory::allocate, &CountingMemory::release,
                                                       &CountingMemory::copy, &CountingMemory::set};
};

// Writes every byte of the buffer, the row padding included, with seed + 7*i cut to 8 bits. For
// seed 3 that gives 3, 10, 17, and so on, so a copy that dropped or shifted padding bytes would
// show.
void fillPattern(Image& image, uint8_t seed) {
    const size_t size = static_cast<size_t>(image.rowSize()) * image.height();
    for (size_t i = 0; i < size; ++i) image.data()[i] = static_cast<uint8_t>(seed + i * 7);
}

}  // namespace

TEST(ImageException, WhatReturnsTheTextItWasBuiltFrom) {
    const imageException e("Some text, kept as given.");
    EXPECT_STREQ(e.what(), "Some text, kept as given.");
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), "Some text, kept as given.");
}

// Row size is width times colour count, rounded up to a multiple of the alignment. With 5 wide and
// 3 colours that is 15 bytes, and alignment 4 makes it 16. With 7 wide, 3 colours and alignment 8
// it is 21, made 24. A 1-wide, 3-colour row at alignment 16 becomes 16 bytes. A zero width or
// height gives an image of 0 by 0.
TEST(ImageTemplate, ConstructionLaysOutRowsByTheAlignmentRule) {
    struct Case {
        uint32_t width, height;
        uint8_t colorCount, alignment;
        uint32_t wantWidth, wantHeight;
        uint8_t wantColors, wantAlignment;
        uint32_t wantRowSize;
        bool wantEmpty;
    };
    const Case cases[] = {
        {5, 3, 3, 4, 5, 3, 3, 4, 16, false},                                         // 15 rounded up to 16
        {5, 3, 1, 1, 5, 3, 1, 1, 5, false},    {7, 2, 3, 8, 7, 2, 3, 8, 24, false},  // 21 rounded up to 24
        {8, 2, 1, 4, 8, 2, 1, 4, 8, false},                                          // already a multiple
        {1, 1, 3, 16, 1, 1, 3, 16, 16, false}, {0, 10, 1, 1, 0, 0, 1, 1, 0, true},  {10, 0, 1, 1, 0, 0, 1, 1, 0, true},
        {4, 4, 0, 0, 4, 4, 1, 1, 4, false},  // zero colour count and alignment keep the defaults
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " colours " << int(c.colorCount)
                                          << " alignment " << int(c.alignment));
        // Plain Image, so every case uses the type 0 memory functions.
        Image image(c.width, c.height, c.colorCount, c.alignment);
        EXPECT_EQ(image.width(), c.wantWidth);
        EXPECT_EQ(image.height(), c.wantHeight);
        EXPECT_EQ(image.colorCount(), c.wantColors);
        EXPECT_EQ(image.alignment(), c.wantAlignment);
        EXPECT_EQ(image.rowSize(), c.wantRowSize);
        EXPECT_EQ(image.empty(), c.wantEmpty);
        EXPECT_EQ(image.type(), 0);
        // An empty image has no buffer, so only non-empty ones are written through.
        if (!image.empty()) {
            // The whole buffer, padding included, is writable (the sanitizer build checks).
            std::memset(image.data(), 0xAB, static_cast<size_t>(image.rowSize()) * image.height());
        }
    }
}

TEST(ImageTemplate, DefaultImageIsEmptyGreyAndOfTypeZero) {
    const Image image;
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.data(), nullptr);
    EXPECT_EQ(image.width(), 0u);
    EXPECT_EQ(image.height(), 0u);
    EXPECT_EQ(image.rowSize(), 0u);
    EXPECT_EQ(image.colorCount(), 1);
    EXPECT_EQ(image.alignment(), 1);
    EXPECT_EQ(image.type(), 0);
}

// The image is constructed only for its side effect of filling type 0's four entries; the test
// checks that they are set, not what they point at.
TEST(ImageTemplate, FirstImageInstallsTheDefaultMemoryFunctionsOfTypeZero) {
    const Image image(2, 2);
    const Facade& facade = Facade::instance();
    EXPECT_NE(facade.allocate[0], nullptr);
    EXPECT_NE(facade.deallocate[0], nullptr);
    EXPECT_NE(facade.copy[0], nullptr);
    EXPECT_NE(facade.set[0], nullptr);
}

TEST_F(ImageTemplateTest, BuffersComeFromAndReturnToTheirTypesEntries) {
    {
        // An image that never got a size never calls allocate, and its destructor calls release
        // zero times.
        TypedImage empty(countingType);
        EXPECT_TRUE(empty.empty());
    }
    EXPECT_EQ(CountingMemory::allocations, 0);
    EXPECT_EQ(CountingMemory::releases, 0);  // destroying an empty image releases nothing

    {
        TypedImage image(countingType, 4, 3);
        EXPECT_EQ(CountingMemory::allocations, 1);
        // resize to the current size keeps the buffer; a different size allocates a new one and
        // releases the old, which is one more of each.
        image.resize(4, 3);  // same size: nothing happens
        EXPECT_EQ(CountingMemory::allocations, 1);
        image.resize(5, 3);
        EXPECT_EQ(CountingMemory::allocations, 2);
        EXPECT_EQ(CountingMemory::releases, 1);
        image.setColorCount(3);  // a new colour count empties the image
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(image.width(), 0u);
        EXPECT_EQ(CountingMemory::releases, 2);
        image.resize(2, 2);
        image.setAlignment(4);  // so does a new alignment
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(CountingMemory::releases, 3);
        image.resize(2, 2);
        // The colour count of 3 survives the emptying: 2 wide times 3 colours is 6 bytes, and
        // alignment 4 rounds it to 8.
        EXPECT_EQ(image.rowSize(), 8u);
    }
    // Every buffer the counting functions handed out went back by the time the image was
    // destroyed.
    EXPECT_EQ(CountingMemory::allocations, CountingMemory::releases);
}

// With no memory functions registered for the type, each of the four memory operations throws the
// same message. Anything that needs pixels fails with it, and a failed resize leaves the image
// empty.
TEST_F(ImageTemplateTest, ATypeWithoutMemoryFunctionsCannotHoldPixels) {
    TypedImage image(unregisteredType);
    EXPECT_EQ(thrownText([&] { image.resize(3, 3); }), "A function is not defined for this type of image");
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(thrownText([&] { image.generate(3, 3); }), "A function is not defined for this type of image");
    uint8_t byte = 0;
    EXPECT_EQ(thrownText([&] { image._copy(&byte, &byte, 1); }), "A function is not defined for this type of image");
    EXPECT_EQ(thrownText([&] { image._set(&byte, 1, 1); }), "A function is not defined for this type of image");
    EXPECT_EQ(thrownText([&] { image._allocate(1); }), "A function is not defined for this type of image");
    EXPECT_EQ(thrownText([&] { image._deallocate(nullptr); }), "A function is not defined for this type of image");
    // An empty image of such a type can still be made, copied and destroyed.
    const Image sample = image.generate(0, 0, 3, 1);
    EXPECT_EQ(sample.type(), unregisteredType);
    EXPECT_EQ(sample.colorCount(), 3);
}

// Type 0's functions act on any bytes handed to them. Only the first 5 bytes are copied, so
// b[5..7] stay 0.
TEST(ImageTemplate, SetAndCopyGoThroughTheMemoryFunctions) {
    const Image image(3, 2, 1, 4);
    std::vector<uint8_t> a(8, 0), b(8, 0);
    image._set(a.data(), 9, 8);
    EXPECT_EQ(a, std::vector<uint8_t>(8, 9));
    a[3] = 1;
    image._copy(b.data(), a.data(), 5);
    EXPECT_EQ(b, (std::vector<uint8_t>{9, 9, 9, 1, 9, 0, 0, 0}));
}

TEST_F(ImageTemplateTest, GenerateMakesAnImageOfTheSameType) {
    const Image grey(2, 2);
    // The new image takes the caller's type. Its rows are 5*3=15 bytes, rounded to 16, so 4 rows
    // make 64 bytes.
    const Image made = grey.generate(5, 4, 3, 4);
    EXPECT_EQ(made.width(), 5u);
    EXPECT_EQ(made.height(), 4u);
    EXPECT_EQ(made.colorCount(), 3);
    EXPECT_EQ(made.alignment(), 4);
    EXPECT_EQ(made.rowSize(), 16u);
    EXPECT_EQ(static_cast<size_t>(made.rowSize()) * made.height(), 64u);
    EXPECT_FALSE(made.empty());

    // As with the constructor, a zero width collapses the image to 0 by 0, while the colour count
    // given is kept.
    const Image emptyColour = grey.generate(0, 4, 3, 1);
    EXPECT_TRUE(emptyColour.empty());
    EXPECT_EQ(emptyColour.width(), 0u);
    EXPECT_EQ(emptyColour.height(), 0u);
    EXPECT_EQ(emptyColour.colorCount(), 3);

    const Image defaults = grey.generate(3, 3, 0, 0);
    EXPECT_EQ(defaults.colorCount(), 1);
    EXPECT_EQ(defaults.alignment(), 1);

    const TypedImage typed(countingType, 1, 1);
    const Image madeTyped = typed.generate(6, 2, 1, 1);
    EXPECT_EQ(madeTyped.type(), countingType);
    // Two allocations: the 1x1 typed source and the 6x2 image made from it, both through the
    // counting functions.
    EXPECT_EQ(CountingMemory::allocations, 2);
}

TEST(ImageTemplate, CopyIsDeepAndTakesPaddingAlong) {
    Image source(5, 3, 3, 4);
    fillPattern(source, 3);

    // The copy gets its own buffer with the same bytes, padding included, and the same layout
    // fields.
    Image copyConstructed(source);
    EXPECT_NE(copyConstructed.data(), source.data());
    EXPECT_EQ(allBytes(copyConstructed), allBytes(source));
    EXPECT_EQ(copyConstructed.rowSize(), 16u);
    EXPECT_EQ(copyConstructed.alignment(), 4);
    EXPECT_EQ(copyConstructed.colorCount(), 3);

    // Assignment reshapes the 9x9 target to the source's 5x3 rather than keeping its own size.
    Image assigned(9, 9);
    assigned = source;
    EXPECT_EQ(assigned.width(), 5u);
    EXPECT_EQ(assigned.height(), 3u);
    EXPECT_EQ(allBytes(assigned), allBytes(source));

    Image copied;
    copied.copy(source);
    EXPECT_EQ(allBytes(copied), allBytes(source));

    // Changing the source afterwards changes none of the copies.
    const std::string before = allBytes(copied);
    source.data()[0] = static_cast<uint8_t>(source.data()[0] + 1);
    EXPECT_EQ(allBytes(copyConstructed), before);
    EXPECT_EQ(allBytes(assigned), before);
    EXPECT_EQ(allBytes(copied), before);
}

TEST(ImageTemplate, CopyOfAnEmptyImageTakesItsLayoutWithoutPixels) {
    Image target(4, 4);
    // A 0 by 0 source of colour count 3 and alignment 8.
    const Image source = target.generate(0, 0, 3, 8);
    // Copying an empty source empties the target and takes on its colour count and alignment.
    target.copy(source);
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(target.colorCount(), 3);
    EXPECT_EQ(target.alignment(), 8);
    EXPECT_EQ(target.width(), 0u);
    EXPECT_EQ(target.rowSize(), 0u);
}

TEST(ImageTemplate, CopyingOntoItselfChangesNothing) {
    Image image(6, 5, 3, 4);
    fillPattern(image, 11);
    const std::string before = allBytes(image);
    const uint8_t* buffer = image.data();

    // A copy onto itself keeps the buffer pointer, so no new buffer is allocated and the pixels
    // are not released first. The row size stays 20, from 6*3=18 rounded to a multiple of 4.
    image.copy(image);
    EXPECT_EQ(image.data(), buffer);
    EXPECT_EQ(allBytes(image), before);

    Image& alias = image;
    image = alias;
    EXPECT_EQ(image.data(), buffer);
    EXPECT_EQ(allBytes(image), before);
    EXPECT_EQ(image.width(), 6u);
    EXPECT_EQ(image.rowSize(), 20u);
}

TEST_F(ImageTemplateTest, ACopyBetweenTypesIsRefusedAndChangesNothing) {
    Image grey(3, 3);
    fillPattern(grey, 1);
    const std::string before = allBytes(grey);
    const TypedImage typed(countingType, 2, 2);

    // Both copy and assignment refuse images of different types and throw before touching the
    // target's size or bytes.
    EXPECT_EQ(thrownText([&] { grey.copy(typed); }), "Cannot copy image of one type to another type.");
    EXPECT_EQ(thrownText([&] { grey = typed; }), "Cannot copy image of one type to another type.");
    EXPECT_EQ(grey.width(), 3u);
    EXPECT_EQ(allBytes(grey), before);

    // A copy construction takes the source's type.
    const Image typedCopy(typed);
    EXPECT_EQ(typedCopy.type(), countingType);
    // One allocation for typed and one for typedCopy, both through the counting functions, because
    // the copy has the counting type.
    EXPECT_EQ(CountingMemory::allocations, 2);
}

// The new buffer is allocated before the old one is dropped, so a throwing allocation leaves the
// target's pointer, size and bytes as they were.
TEST_F(ImageTemplateTest, AFailedAllocationDuringACopyKeepsTheOldPixels) {
    TypedImage target(countingType, 3, 2);
    fillPattern(target, 5);
    const std::string before = allBytes(target);
    const uint8_t* buffer = target.data();
    TypedImage source(countingType, 8, 8);
    fillPattern(source, 9);

    CountingMemory::failNext = true;
    EXPECT_THROW(target.copy(source), std::bad_alloc);
    EXPECT_EQ(target.data(), buffer);
    EXPECT_EQ(target.width(), 3u);
    EXPECT_EQ(target.height(), 2u);
    EXPECT_EQ(allBytes(target), before);

    CountingMemory::failNext = true;
    // resize keeps the same order, so a failed resize is also undone entirely.
    EXPECT_THROW(target.resize(10, 10), std::bad_alloc);
    EXPECT_EQ(target.data(), buffer);
    EXPECT_EQ(allBytes(target), before);

    target.copy(source);  // succeeds now, and releases the old buffer exactly once
    EXPECT_EQ(allBytes(target), allBytes(source));
    // The failed attempts released nothing; the successful copy released only the old 3x2 buffer,
    // and the source still holds its own.
    EXPECT_EQ(CountingMemory::releases, 1);
}

TEST(ImageTemplate, AMoveLeavesTheSourceEmpty) {
    Image source(4, 3, 3, 4);
    fillPattern(source, 2);
    const std::string before = allBytes(source);
    const uint8_t* buffer = source.data();

    // The buffer pointer moves over unchanged and the source drops to 0 by 0. The row size is
    // 4*3=12, already a multiple of 4.
    Image moved(std::move(source));
    EXPECT_EQ(moved.data(), buffer);
    EXPECT_EQ(allBytes(moved), before);
    EXPECT_EQ(moved.colorCount(), 3);
    EXPECT_EQ(moved.rowSize(), 12u);
    EXPECT_TRUE(source.empty());  // NOLINT: a moved-from image is defined to be empty
    EXPECT_EQ(source.width(), 0u);
    EXPECT_EQ(source.height(), 0u);
    EXPECT_EQ(source.rowSize(), 0u);

    Image target(2, 2);
    target = std::move(moved);
    EXPECT_EQ(target.data(), buffer);
    EXPECT_EQ(allBytes(target), before);
    EXPECT_TRUE(moved.empty());  // NOLINT

    Image& alias = target;
    // Moving an image into itself keeps its buffer.
    target = std::move(alias);
    EXPECT_EQ(target.data(), buffer);
}

// Both sizes overflow 32 bits: 4294967295 times 3 colours does not fit, and rounding 4294967295 up
// to a multiple of 4 goes past 2^32. Each is reported as std::bad_alloc.
TEST(ImageTemplate, ARowThatCannotBeAddressedIsAnAllocationFailure) {
    EXPECT_THROW(Image(0xFFFFFFFFu, 1, 3, 1), std::bad_alloc);
    EXPECT_THROW(Image(0xFFFFFFFFu, 1, 1, 4), std::bad_alloc);
}
