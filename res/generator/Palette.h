#pragma once

#include <QColor>

// The one palette of the skin. The greens come from the number box and the loading
// page, the silvers from the window frames; everything else is mixed from them so
// the pieces look like one product.
namespace vocari::skingen::palette {

inline const QColor kKey{255, 0, 255};
inline const QColor kWhite{255, 255, 255};

// Number box green and its shades.
inline const QColor kLeaf{186, 220, 128};
inline const QColor kLeafLight{214, 236, 176};
inline const QColor kLeafEdge{140, 178, 82};
inline const QColor kMeadow{212, 223, 183};  // loading page background
inline const QColor kMoss{118, 165, 50};
inline const QColor kForest{78, 118, 28};
inline const QColor kDeepForest{52, 82, 16};

// Silvers of the frames.
inline const QColor kSilver{192, 192, 192};
inline const QColor kSilverLight{232, 234, 228};
inline const QColor kSilverDark{150, 150, 150};
inline const QColor kFrameTop{246, 247, 243};
inline const QColor kFrameBottom{216, 219, 208};

// Text.
inline const QColor kInk{46, 53, 28};
inline const QColor kOlive{108, 111, 61};
inline const QColor kMuted{172, 174, 164};
inline const QColor kGold{203, 160, 3};
inline const QColor kAmber{230, 140, 30};

// The dial-pad panel and the page under the tabs.
inline const QColor kPanel{242, 246, 232};
inline const QColor kPanelEdge{200, 212, 176};
inline const QColor kTabEdge{176, 186, 156};

// Hang-up red, warm enough to sit beside the greens.
inline const QColor kBrick{196, 74, 50};
inline const QColor kBrickLight{226, 122, 95};
inline const QColor kBrickDark{150, 52, 34};

// Title bar gradient.
inline const QColor kTitleTop{168, 208, 104};
inline const QColor kTitleBottom{106, 152, 44};
inline const QColor kTitleMid{137, 180, 74};

// Colours that pieces are blended against at their edges, one per place they sit.
inline const QColor kOnTitle = kTitleMid;
inline const QColor kOnBottomBar{228, 230, 222};
inline const QColor kOnNumberBox = kLeaf;
inline const QColor kOnPanel = kPanel;
inline const QColor kOnBody{236, 242, 222};

}  // namespace vocari::skingen::palette
