/*
 * Checks the plain records and text constants that image export uses: what each record holds once
 * built, in what order its members lie, what a copy keeps and what the shared helpers return. The
 * OnGarbage helper builds a record on memory pre-filled with 0xAB bytes, so any member left
 * without an initialiser shows up as a failed zero or empty check. The other tests build records
 * normally and compare them against fixed values or against each other.
 */
#include "ImageExport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Builds a record on memory full of 0xAB bytes, so that a field its construction leaves
// alone shows up as garbage instead of a lucky zero.
template <class T>
class OnGarbage {
public:
    // The fill must come before the placement new. `new (storage_) T` has no parentheses, so it
    // default-initialises: members without their own initialiser keep the 0xAB bytes instead of
    // being zeroed.
    OnGarbage() {
        std::memset(static_cast<void*>(storage_), 0xAB, sizeof storage_);
        record_ = new (storage_) T;
    }
    // The destructor must be called by hand because the object was placement-constructed. The byte
    // array is never destroyed as a T, so strings and vectors inside it would otherwise never be
    // released.
    ~OnGarbage() { record_->~T(); }
    const T* operator->() const { return record_; }

private:
    // alignas(T) keeps the placement new correctly aligned for records that hold doubles, strings
    // or vectors.
    alignas(T) unsigned char storage_[sizeof(T)];
    T* record_;
};

// Every Annotation member starts at zero or empty except exportTextSize, whose default is 16.
TEST(ImageExportRecords, AnnotationStartsEmptyWithTextSize16) {
    OnGarbage<Export::Annotation> a;
    EXPECT_EQ(a->angle, 0.0f);
    EXPECT_TRUE(a->uid.empty());
    EXPECT_TRUE(a->fillColor.empty());
    EXPECT_TRUE(a->name.empty());
    EXPECT_EQ(a->roi.x1, 0);
    EXPECT_EQ(a->roi.x2, 0);
    EXPECT_EQ(a->roi.y1, 0);
    EXPECT_EQ(a->roi.y2, 0);
    EXPECT_TRUE(a->text.empty());
    EXPECT_EQ(a->exportTextSize, 16);
    EXPECT_TRUE(a->type.empty());
    EXPECT_TRUE(a->textColor.empty());
}

TEST(ImageExportRecords, PlainRecordsStartAtZero) {
    OnGarbage<Export::AnnotationGroup> g;
    EXPECT_TRUE(g->layer.empty());
    EXPECT_EQ(g->channel, 0);
    EXPECT_TRUE(g->annotations.empty());

    OnGarbage<Export::ExportAttributes> e;
    EXPECT_FALSE(e->export_layers);
    EXPECT_EQ(e->format, 0u);
    EXPECT_EQ(e->channelSelection, 0u);
    EXPECT_EQ(e->dpi, 0u);
    EXPECT_EQ(e->height, 0.0f);
    EXPECT_EQ(e->width, 0.0f);
    EXPECT_FALSE(e->exportAnnotation);
    EXPECT_FALSE(e->exportMarkers);

    OnGarbage<Export::MarkerPoint> p;
    EXPECT_EQ(p->x, 0);
    EXPECT_EQ(p->y, 0);

    OnGarbage<Export::Offset> o;
    EXPECT_EQ(o->x1, 0);
    EXPECT_EQ(o->x2, 0);
    EXPECT_EQ(o->y1, 0);
    EXPECT_EQ(o->y2, 0);

    OnGarbage<Export::imgDim> d;
    EXPECT_EQ(d->width, 0.0);
    EXPECT_EQ(d->height, 0.0);

    OnGarbage<Export::scaleRatio> r;
    EXPECT_EQ(r->width, 0.0);
    EXPECT_EQ(r->height, 0.0);

    OnGarbage<Export::AnnotationROIDto> b;
    EXPECT_EQ(b->x1, 0);
    EXPECT_EQ(b->x2, 0);
    EXPECT_EQ(b->y1, 0);
    EXPECT_EQ(b->y2, 0);

    // Only some of the lane lists are checked here. An empty `uids` or `areas` shows that the
    // vector's own constructor ran on the garbage memory.
    OnGarbage<Export::TPNExportInfo> t;
    EXPECT_TRUE(t->channels.empty());
    EXPECT_TRUE(t->normalizeLanes.uids.empty());
    EXPECT_TRUE(t->normalizeLanes.areas.empty());
    EXPECT_TRUE(t->referenceLane.uids.empty());
    EXPECT_TRUE(t->excludedLanes.areas.empty());
}

// Members lie in the order requests and layout code rely on.
TEST(ImageExportRecords, MemberOrder) {
    // Members with the same access lie at rising addresses in declaration order. Comparing two
    // addresses therefore fails as soon as the header swaps those members.
    Export::ExportAttributes e;
    EXPECT_LT(reinterpret_cast<const char*>(&e.height), reinterpret_cast<const char*>(&e.width));
    EXPECT_LT(reinterpret_cast<const char*>(&e.dpi), reinterpret_cast<const char*>(&e.height));
    Export::Annotation a;
    EXPECT_LT(reinterpret_cast<const char*>(&a.roi.x2), reinterpret_cast<const char*>(&a.roi.y1));
    Export::AnnotationROIDto box;
    EXPECT_LT(reinterpret_cast<const char*>(&box.x2), reinterpret_cast<const char*>(&box.y1));
    Export::Offset off;
    EXPECT_LT(reinterpret_cast<const char*>(&off.x2), reinterpret_cast<const char*>(&off.y1));
}

TEST(ImageExportRecords, CopiedTpnInfoKeepsItsThreeListsApart) {
    Export::TPNExportInfo info;
    info.channels = {1, 2};
    info.normalizeLanes.uids = {"N1", "N2"};
    info.normalizeLanes.areas.resize(2);
    info.normalizeLanes.areas[1].laneVolTop.x1 = 7;
    info.referenceLane.uids = {"R"};
    info.referenceLane.areas.resize(1);
    info.excludedLanes.uids = {"E1", "E2", "E3"};
    info.excludedLanes.areas.resize(3);

    Export::TPNExportInfo copy = info;
    // The original is changed after the copy, so the checks below pass only if the copy holds its
    // own vectors. For example, copy.normalizeLanes.uids must still start with "N1".
    info.normalizeLanes.uids[0] = "changed";
    EXPECT_EQ(copy.channels, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(copy.normalizeLanes.uids, (std::vector<std::string>{"N1", "N2"}));
    EXPECT_EQ(copy.normalizeLanes.areas[1].laneVolTop.x1, 7);
    EXPECT_EQ(copy.referenceLane.uids, (std::vector<std::string>{"R"}));
    EXPECT_EQ(copy.excludedLanes.uids, (std::vector<std::string>{"E1", "E2", "E3"}));
    EXPECT_EQ(copy.excludedLanes.areas.size(), 3u);
}

// Keys come out in ascending order whatever the insertion order: 250 is inserted first, yet
// begin() is 37.5. A repeated key appends to the same vector, so 250 holds y 40 then 44.
TEST(ImageExportRecords, MarkerWeightsIterateAscendingAndShareEntries) {
    Export::MarkerMap m;
    m[250.0f].push_back({10, 40});
    m[37.5f].push_back({10, 90});
    m[250.0f].push_back({10, 44});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first, 37.5f);
    EXPECT_EQ(m.rbegin()->first, 250.0f);
    ASSERT_EQ(m[250.0f].size(), 2u);
    EXPECT_EQ(m[250.0f][0].y, 40);
    EXPECT_EQ(m[250.0f][1].y, 44);
}

TEST(ImageExportRecords, TextConstants) {
    // Each row binds a reference to the Export global itself, so the check compares the live
    // constant with its expected text.
    const struct {
        const std::string& constant;
        const char* value;
    } table[] = {
        {Export::AnnotationTypeLine, "line"},       {Export::AnnotationTypeText, "text"},
        {Export::AnnotationTypeShape, "shape"},     {Export::AnnotationTypeArrow, "arrow"},
        {Export::overlayImgName, "overlay"},        {Export::CONST_PNG, "png"},
        {Export::CONST_JPG, "jpg"},                 {Export::CONST_TIF, "tif"},
        {Export::CONST_WHITE, "white"},             {Export::CONST_BLACK, "black"},
        {Export::NoFillColor, "#E9EBEC"},           {Export::blackBgRegion, "#FABF08"},
        {Export::whiteBgRegion, "#3742FA"},         {Export::whiteBgRegionName, "#FF0059"},
        {Export::blackBgRegionName, "#1DE9B6"},     {Export::frameColor, "#18FFFF"},
        {Export::laneColor, "#25E4A4"},             {Export::excludedLaneColor, "#5C6B75"},
        {Export::referenceLaneColor, "#FF0059"},    {Export::bandColor, "#25E4A4"},
        {Export::annotationDefaultColor, "#E408B5"},
    };
    for (const auto& row : table) EXPECT_EQ(row.constant, row.value);
    // Two pairs of constants share a value: laneColor with bandColor, and whiteBgRegionName with
    // referenceLaneColor. Changing one side of a pair alone fails these checks.
    EXPECT_EQ(Export::laneColor, Export::bandColor);
    EXPECT_EQ(Export::baseline, 1);  // nothing in this program measures text
    EXPECT_EQ(Export::whiteBgRegionName, Export::referenceLaneColor);
}

// Colour texts are "#" and six upper-case hexadecimal digits: the colour lookup is exact.
TEST(ImageExportRecords, ColourConstantsAreUpperCaseHexTexts) {
    for (const std::string* c :
         {&Export::NoFillColor, &Export::blackBgRegion, &Export::whiteBgRegion, &Export::whiteBgRegionName,
          &Export::blackBgRegionName, &Export::frameColor, &Export::laneColor, &Export::excludedLaneColor,
          &Export::referenceLaneColor, &Export::bandColor, &Export::annotationDefaultColor}) {
        // ASSERT ends the test on a wrong length, so the loop below never indexes past a shorter
        // string.
        ASSERT_EQ(c->size(), 7u) << *c;
        EXPECT_EQ((*c)[0], '#');
        // The alphabet holds only upper-case digits, so a lower-case letter such as 'a' is not
        // found and fails.
        for (size_t i = 1; i < 7; ++i) EXPECT_NE(std::string("0123456789ABCDEF").find((*c)[i]), std::string::npos) << *c;
    }
}

// With duplicates, the first index wins: "L2" gives 1, not 2. The match is case-sensitive, and an
// empty vector gives (false, -1).
TEST(ImageExportRecords, FindInVectorGivesFirstMatch) {
    const std::vector<std::string> uids{"L1", "L2", "L2"};
    EXPECT_EQ(Export::findInVector(uids, std::string("L2")), std::make_pair(true, 1));
    EXPECT_EQ(Export::findInVector(uids, std::string("l2")), std::make_pair(false, -1));
    EXPECT_EQ(Export::findInVector(std::vector<std::string>{}, std::string("L1")), std::make_pair(false, -1));
}

}  // namespace
