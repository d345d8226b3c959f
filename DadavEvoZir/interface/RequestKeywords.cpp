#include "RequestKeywords.h"

#include "RuvezUtil.h"

namespace {

bool holds(const std::string& text, const char* keyword) { return text.find(keyword) != std::string::npos; }

}  // namespace

void getApplicationMode(std::string text, qxalgo::ImageMode& mode) {
    RuvezUtil::toLower(text);
    // Order matters: "UV-Vis" is visible light, "Chemi Protein" a protein stain and
    // "UV DNA" ultraviolet, whatever the order of the words.
    static const struct {
        const char* keyword;
        qxalgo::ImageMode mode;
    } table[] = {
        {"vis", qxalgo::ImageMode_Vis},       {"protein", qxalgo::ImageMode_Protein},
        {"chemi", qxalgo::ImageMode_Chemi},   {"uv", qxalgo::ImageMode_UV},
        {"dna", qxalgo::ImageMode_UV_WHITE},  {"fluo", qxalgo::ImageMode_Fluo},
        {"universal", qxalgo::ImageMode_Universal},
    };
    for (const auto& entry : table) {
        if (holds(text, entry.keyword)) {
            mode = entry.mode;
            return;
        }
    }
    mode = qxalgo::ImageMode_Other;
}

qxalgo::ChannelType getChannelType(std::string text) {
    RuvezUtil::toLower(text);
    // Unlike the mode, a later keyword wins: "Chemi Protein" is a protein channel and
    // "Membrane Fluo" a fluorescence channel.
    qxalgo::ChannelType type = qxalgo::ChType_Live;
    if (holds(text, "membrane")) type = qxalgo::ChType_Membrane;
    if (holds(text, "chemi")) type = qxalgo::ChType_Chemi;
    if (holds(text, "fluo")) type = qxalgo::ChType_Fluo;
    if (holds(text, "uv")) type = qxalgo::ChType_NA;
    if (holds(text, "protein")) type = qxalgo::ChType_Protein;
    if (holds(text, "vis")) type = qxalgo::ChType_Vis;
    return type;
}
