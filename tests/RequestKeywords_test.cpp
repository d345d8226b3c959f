/*
 * Checks the keyword matching that turns a channel or application text into an ImageMode or a
 * ChannelType. The tables show that the match ignores case and finds keywords anywhere in the
 * text, even inside a word or next to other bytes. When a text holds several keywords, the table's
 * order decides, not the order of the keywords in the text.
 */
#include "RequestKeywords.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(GetApplicationMode, FirstKeywordOfTheTableDecides) {
    const struct {
        const char* text;
        qxalgo::ImageMode mode;
    } cases[] = {
        {"", qxalgo::ImageMode_Other},
        {"Gel", qxalgo::ImageMode_Other},
        {"VIS", qxalgo::ImageMode_Vis},
        {"Vis", qxalgo::ImageMode_Vis},
        {"vis", qxalgo::ImageMode_Vis},
        {"Invisible", qxalgo::ImageMode_Vis},
        {"Chemiluminescence", qxalgo::ImageMode_Chemi},
        {"Chemi Protein", qxalgo::ImageMode_Protein},
        {"Protein Chemi", qxalgo::ImageMode_Protein},
        {"UV-Vis", qxalgo::ImageMode_Vis},
        {"UV", qxalgo::ImageMode_UV},
        {"DNA", qxalgo::ImageMode_UV_WHITE},
        {"UV DNA", qxalgo::ImageMode_UV},
        {"Fluorescence", qxalgo::ImageMode_Fluo},
        {"Universal", qxalgo::ImageMode_Universal},
        {"\xC4UV", qxalgo::ImageMode_UV},
        {"CHEMI\xC4", qxalgo::ImageMode_Chemi},
        {"fluo universal", qxalgo::ImageMode_Fluo},
    };
    for (const auto& c : cases) {
        // The mode is an out parameter, and each case starts it at Chemi, so any result other than
        // Chemi must have been written by the call.
        qxalgo::ImageMode mode = qxalgo::ImageMode_Chemi;
        getApplicationMode(c.text, mode);
        EXPECT_EQ(mode, c.mode) << '"' << c.text << '"';
    }
}

TEST(GetApplicationMode, WritesTheModeOnEveryPathAndPrintsNothing) {
    testsupport::StdoutCapture out;
    qxalgo::ImageMode mode = qxalgo::ImageMode_Vis;
    getApplicationMode("nothing known", mode);
    EXPECT_EQ(mode, qxalgo::ImageMode_Other);
    EXPECT_EQ(out.text(), "");
}

TEST(GetChannelType, LastKeywordOfTheTableDecides) {
    const struct {
        const char* text;
        qxalgo::ChannelType type;
    } cases[] = {
        {"", qxalgo::ChType_Live},
        {"Live", qxalgo::ChType_Live},
        {"Universal", qxalgo::ChType_Live},
        {"Membrane", qxalgo::ChType_Membrane},
        {"Chemi", qxalgo::ChType_Chemi},
        {"Chemi Protein", qxalgo::ChType_Protein},
        {"Protein Chemi", qxalgo::ChType_Protein},
        {"UV-Vis", qxalgo::ChType_Vis},
        {"UV", qxalgo::ChType_NA},
        {"Fluorescence", qxalgo::ChType_Fluo},
        {"Membrane Fluo", qxalgo::ChType_Fluo},
        {"MEMBRANE", qxalgo::ChType_Membrane},
        {"vis chemi", qxalgo::ChType_Vis},
    };
    // An empty text gives Live, and so does Universal, while UV alone gives NA.
    for (const auto& c : cases) EXPECT_EQ(getChannelType(c.text), c.type) << '"' << c.text << '"';
}
