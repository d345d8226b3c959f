#pragma once
// Text beyond ASCII. The label font (OpenCV's Hershey simplex) knows only ASCII and draws
// every other byte as "?"; names such as "β-actin" or "10 µM" are drawn with a Unicode
// font instead (DejaVu Sans through OpenCV's FreeType module), sized to the label font's
// capital height, measured as the box its drawing inks, with the label font's baseline
// convention. Plain ASCII never comes here: drawText and calculateTextSize keep the label
// font for it.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace Export {

// Whether every byte of the text is below 0x80.
bool isPlainAscii(const std::string& text);

// The text as well-formed UTF-8: a byte that starts no valid sequence (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a code point past U+10FFFF)
// becomes U+FFFD, and a control character becomes "?", as the label font draws it.
std::string drawableUtf8(const std::string& text);

// Draws the text with its bottom-left corner at origin as calculateUnicodeTextSize
// measures it, on an image of any depth and channel count. False, drawing nothing, when no
// Unicode font is found or none can show the text at this scale and thickness: the caller
// then draws it in the label font.
bool drawUnicodeText(cv::Mat& image, const std::string& text, cv::Point origin, cv::Scalar colour, double fontScale,
                     int thickness);

// The width and the height above the origin of the ink drawUnicodeText makes, and in
// textBaseline the rows it inks below the origin; false as drawUnicodeText.
bool calculateUnicodeTextSize(const std::string& text, double fontScale, int thickness, cv::Size& size,
                              int& textBaseline);

// Whether the Unicode font is found (and so draws text beyond ASCII).
bool unicodeFontFound();

// The font files looked for, in order: the file ZUVEDO_FONT names when it is set, then
// DejaVu Sans where the common systems install it.
std::vector<std::string> unicodeFontPlaces();

// Looks for the font in places instead (an empty list: in unicodeFontPlaces() again),
// forgets every thread's loaded font, and lets the missing-font line be told once more.
void setUnicodeFontPlacesForTest(const std::vector<std::string>& places);

}  // namespace Export
