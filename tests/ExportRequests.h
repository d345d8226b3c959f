#pragma once
// Helpers for the tests of the exported functions: capture folders, folder snapshots,
// request texts and ownership of the answers.

#include "SyntheticCapture.h"
#include "TestSupport.h"
#include "ZuvedoExports.h"

#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace exporttest {

// An answer of a JSON export, released as its kind asks: a result text with free, the
// error text and the null result not at all.
class Answer {
public:
    explicit Answer(char* p) : p_(p) {}
    ~Answer() {
        if (p_ && p_ != zuvedo_exports::errorText()) std::free(p_);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    Answer(Answer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }

    bool isNull() const { return p_ == nullptr; }
    bool isError() const { return p_ != nullptr && std::strcmp(p_, "error") == 0; }
    bool isResult() const { return p_ != nullptr && !isError(); }
    const char* raw() const { return p_; }
    std::string text() const { return p_ ? std::string(p_) : std::string("<null>"); }
    Json::Value json() const {
        Json::Value v;
        Json::Reader r;
        if (!p_ || !r.parse(std::string(p_), v, false)) throw std::runtime_error("answer is no JSON: " + text());
        return v;
    }

private:
    char* p_;
};

// Every file of a folder with its bytes, for checks that nothing was rewritten.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = testsupport::fileBytes(e.path().string());
    return files;
}

inline void copyFolder(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(from))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), std::filesystem::path(to) / e.path().filename());
}

// A capture plan: membranes side by side with lanes and bands, channel 0 dark-on-light
// (the marker picture) and the others light-on-dark with gains 1, 1/2, ..., as the
// instrument's chemiluminescence captures are; one channel is light-on-dark.
inline testsupport::CapturePlan capturePlan(int channels, int width = 160, int height = 120, int lanes = 3,
                                            int bands = 2, int membranes = 1, double noise = 0.5) {
    testsupport::CapturePlan plan;
    plan.width = width;
    plan.height = height;
    plan.channels.clear();
    plan.channelGain.clear();
    for (int c = 0; c < channels; ++c) {
        plan.channels.push_back(c == 0 && channels > 1 ? testsupport::Polarity::DarkOnLight
                                                       : testsupport::Polarity::LightOnDark);
        plan.channelGain.push_back(c == 0 ? 1.0 : 1.0 / c);
    }
    plan.frames = testsupport::layoutMembranes(width, height, membranes, lanes, bands);
    plan.noise = noise;
    return plan;
}

inline testsupport::Capture smallCapture(int channels, int width = 160, int height = 120, int lanes = 3,
                                         int bands = 2) {
    return testsupport::generateCapture(capturePlan(channels, width, height, lanes, bands));
}

// One image parameters element with the given channel text, everything else neutral.
inline std::string imagePara(const std::string& channelAppMode, const std::string& extra = "") {
    return std::string(R"({"img_angle":0,"img_gamma":1,"brightness":0,"img_invert":false,"img_max":65535,)") +
           R"("img_min":0,"r":255,"g":255,"b":255,"img_flip_h":false,"img_flip_v":false,"saturation":false,)" +
           R"("backgroundInverted":false,"auto_contrast":false,"channelAppMode":")" + channelAppMode +
           R"(","digitalZoom":1,"opticalZoom":1,"binning":3,"backgroundDetection":"white")" +
           (extra.empty() ? "" : "," + extra) + "}";
}

inline std::string imageParas(int channels, const std::string& extra = "") {
    std::string s = R"({"ImageParas":[)";
    for (int c = 0; c < channels; ++c) s += (c ? "," : "") + imagePara("Chemi", extra);
    return s + "]}";
}

// The parser's messages for a text that does not parse, as an independent reader gives them.
// A text the parser gives up on by an exception (nesting beyond its limit) has the
// exception's message as one more message.
inline std::string parserMessages(const std::string& text) {
    Json::Reader r;
    Json::Value v;
    try {
        if (r.parse(text, v, true)) throw std::logic_error("text parses: " + text);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::exception& e) {
        return r.getFormattedErrorMessages() + "* " + e.what() + "\n";
    }
    return r.getFormattedErrorMessages();
}

inline std::string lastLine(const std::string& out) {
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const std::size_t at = s.rfind('\n');
    return at == std::string::npos ? s : s.substr(at + 1);
}

inline std::string number(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

}  // namespace exporttest
