#pragma once
// The skin artwork, drawn in code: backgrounds, button symbols and the icon.

#include <QIcon>
#include <QPixmap>

namespace artwork {

enum ResourceId : int {
    kIconApp = 128,
    kBmpStartScreen = 135,      // 1200 x 700, title strip, grey body, emblem
    kBmpSettingPage = 149,      // 1200 x 510
    kBmpCalibrationPage = 150,  // 1200 x 510
    kBmpAdjustmentPage = 151,   // 1200 x 510
    kBmpPageOpen = 152,         // 1200 x 700, title strip over plain grey
    kBmpGear = 155,             // 40 x 34, purple on light
    kBmpGearSelected = 156,     // light on purple
    kBmpPipette = 157,
    kBmpPipetteSelected = 158,
    kBmpSlider = 159,
    kBmpSliderSelected = 160,
    kBmpChromaticity = 168,     // 800 x 450, CIE 1931 xy diagram for the custom white point
};

// The bitmap resource `id`, drawn once and kept; a null pixmap for an
// unknown id.
QPixmap Bitmap(int id);

// The chromaticity diagram's geometry: pixel of chromaticity (x, y).
inline constexpr double kDiagramOriginX = 70.0;
inline constexpr double kDiagramOriginY = 360.0;
inline constexpr double kDiagramScale = 344.0;  // pixels per unit on both axes
QPixmap DrawChromaticityDiagram();

// Drops the drawn bitmaps (before the application object goes away).
void ReleaseBitmaps();

// Icon 128 at the usual sizes.
QIcon AppIcon();

// Colours of the skin.
inline constexpr unsigned kPurple = 0x551F89;      // RGB(85, 31, 137)
inline constexpr unsigned kPurpleHot = 0xC05DFF;   // RGB(192, 93, 255)

}  // namespace artwork
