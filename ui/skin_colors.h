#pragma once
// The skin's colours, shared by every window.

#include <QColor>

inline const QColor kSkinButtonFace(233, 233, 233);  // push-button face, progress bar ground
inline const QColor kSkinPurple(85, 31, 137);        // button text, selected page, progress
inline const QColor kSkinHot(192, 93, 255);          // text under the mouse; what must stand out
inline const QColor kSkinGrey(160, 160, 160);        // dialog and control grounds
