#pragma once

#include "RuvezBandLaneDetection.h"

#include <string>
#include <type_traits>
#include <vector>

// Text helpers and the logging hooks of the request side. The print and printDebug hooks
// compose their text and discard it, so that request logging stays silent; only
// printBandLane2D writes its header line.
namespace RuvezUtil {

// ASCII case-insensitive equality. Two empty texts are not equal, nor is an empty text
// equal to anything.
bool isEqualIgnoreCase(std::string a, std::string b);

// Lower-cases 'A'..'Z' in place; every other byte stays.
void toLower(std::string& s);

void print(std::string message);
void printDebug(std::string message);

template <class T, class = std::enable_if_t<std::is_arithmetic<T>::value>>
void print(T value) {
    const std::string text = std::to_string(value);
    (void)text;
}

template <class T, class = std::enable_if_t<std::is_arithmetic<T>::value>>
void printDebug(T value) {
    const std::string text = std::to_string(value);
    (void)text;
}

template <class T, class = std::enable_if_t<std::is_arithmetic<T>::value>>
void print(std::string name, T value) {
    const std::string text = name + " : " + std::to_string(value);
    (void)text;
}

template <class T, class = std::enable_if_t<std::is_arithmetic<T>::value>>
void printDebug(std::string name, T value) {
    const std::string text = name + " : " + std::to_string(value);
    (void)text;
}

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;

void printImagePara(Ruvez::ImagePara para);
void printLane2D(Ruvez::Lane2D lane);
void printBand2D(Ruvez::Band2D band);
void printROI(Ruvez::ROI roi);
void printBandLane2D(Ruvez::BandLane2D bandLane);

// Per frame: the frame, then each of its lanes with its bands. Throws std::out_of_range
// at the first frame without a lane list.
void printAnalysisObject(std::vector<Ruvez::ROI> frames, std::vector<std::vector<Ruvez::BandLane2D>> lanes);

}  // namespace RuvezUtil
