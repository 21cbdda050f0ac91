/*
 * Translates between coordinate systems and between key codes, using nothing but the arguments and
 * a constant table. The frame helpers flip the y axis around the screen height; the key helpers
 * turn Carbon codes and modifier bits into the keysyms and flags that a KeyCombination holds.
 */
#include "platform/windows/WindowServer.h"

#include <utility>

namespace platform {

// The lower edge becomes the origin. On a screen 1080 high, a frame at y 100 with height 200 ends
// at 300 and gets y 780; flipping that back gives 1080 - 980 = 100.
ScreenRect bottomLeftFrame(const ScreenRect& topLeft, double screenHeight) {
    return {topLeft.x, screenHeight - topLeft.maxY(), topLeft.width, topLeft.height};
}

ScreenRect topLeftFrame(const ScreenRect& bottomLeft, double screenHeight) {
    // The flip is its own inverse: the top edge measured downwards is H minus the top edge
    // measured upwards.
    return {bottomLeft.x, screenHeight - bottomLeft.maxY(), bottomLeft.width, bottomLeft.height};
}

namespace {

// Carbon's kVK_* codes of the ANSI layout and the keysyms of the keys they name.
constexpr std::pair<std::uint32_t, std::uint32_t> carbonKeys[] = {
    {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},      {6, 'z'},
    {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},     {12, 'q'},     {13, 'w'},     {14, 'e'},
    {15, 'r'},     {16, 'y'},     {17, 't'},     {18, '1'},     {19, '2'},     {20, '3'},     {21, '4'},
    {22, '6'},     {23, '5'},     {24, '='},     {25, '9'},     {26, '7'},     {27, '-'},     {28, '8'},
    {29, '0'},     {30, ']'},     {31, 'o'},     {32, 'u'},     {33, '['},     {34, 'i'},     {35, 'p'},
    {36, 0xff0d},  {37, 'l'},     {38, 'j'},     {39, '\''},    {40, 'k'},     {41, ';'},     {42, '\\'},
    {43, ','},     {44, '/'},     {45, 'n'},     {46, 'm'},     {47, '.'},     {48, 0xff09},  {49, ' '},
    {50, '`'},     {51, 0xff08},  {53, 0xff1b},  {96, 0xffc2},  {97, 0xffc3},  {98, 0xffc4},  {99, 0xffc0},
    {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8}, {109, 0xffc7}, {111, 0xffc9}, {118, 0xffc1}, {120, 0xffbf},
    {122, 0xffbe}, {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52}, {117, 0xffff},
};

} // namespace

// Searches the table in order, which needs no sorting. Code 0 is a real key, 'a', so a missing key
// shows only in the result: no entry has keysym 0. Code 36, for example, gives 0xff0d, the Return
// key.
std::uint32_t keysymForCarbonKeyCode(std::uint32_t keyCode) {
    for (const auto& [code, keysym] : carbonKeys)
        if (code == keyCode)
            return keysym;
    return 0;
}

// Tests each bit by itself, so combinations add up: 0x0300 holds command and shift and gives 8 + 1
// = 9. A mask with none of the four bits gives 0.
unsigned modifiersForCarbonMask(std::uint32_t mask) {
    unsigned modifiers = 0;
    if ((mask & 0x0100) != 0)
        modifiers |= KeyModifier::command;
    if ((mask & 0x0200) != 0)
        modifiers |= KeyModifier::shift;
    if ((mask & 0x0800) != 0)
        modifiers |= KeyModifier::option;
    if ((mask & 0x1000) != 0)
        modifiers |= KeyModifier::control;
    return modifiers;
}

} // namespace platform
