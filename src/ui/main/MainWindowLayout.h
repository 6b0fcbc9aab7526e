#pragma once

#include <QRect>

// Where everything sits in the main window's client area (264 x 444), and the skin
// images each element is drawn from.
namespace vocari::ui::layout {

inline constexpr int kWidth = 264;
inline constexpr int kHeight = 444;
// The heights of the two top bands (bitmaps 296 and 295) and of the bottom bar (294).
inline constexpr int kTopBarHeight = 24;
inline constexpr int kBandsHeight = 68;
inline constexpr int kBottomBarHeight = 32;

// Command ids of the window's buttons.
inline constexpr int kMinimiseCommand = 106;
inline constexpr int kCancelCommand = 2;
inline constexpr int kPhoneTab = 107;
inline constexpr int kAccountTab = 108;
inline constexpr int kOptionsTab = 109;
inline constexpr int kHistoryTab = 110;

inline constexpr QRect kTitleImage{7, 3, 123, 19};
inline constexpr QRect kMinimiseButton{kWidth - 33, 5, 13, 13};
inline constexpr QRect kSmallCloseButton{kWidth - 18, 5, 13, 13};
inline constexpr QRect kLargeCloseButton{kWidth - 79, 418, 73, 21};
// Centred in the banner band below the title bar.
inline constexpr QRect kBanner{(kWidth - 230) / 2,
                               (kBandsHeight - kTopBarHeight - 33) / 2 + kTopBarHeight, 230, 33};
inline constexpr int kTabTop = kBandsHeight + 5;
inline constexpr int kTabWidth = 62;
inline constexpr int kTabHeight = 46;
inline constexpr int kFirstTabLeft = 9;
// The page area: from the tabs' bottom to above the separator of the bottom bar.
inline constexpr QRect kPageArea{QPoint(9, 119), QPoint(kWidth - 10 - 1, 376 + 68 - 42 - 1)};

struct ButtonSkin {
    int normal, pressed, hover;
};
inline constexpr ButtonSkin kMinimiseSkin{301, 303, 302};
inline constexpr ButtonSkin kSmallCloseSkin{304, 300, 305};
inline constexpr ButtonSkin kLargeCloseSkin{242, 241, 243};

struct TabSpec {
    int command;
    int column;  // left to right
    ButtonSkin skin;
    const char* tooltip;
};
inline constexpr TabSpec kTabs[] = {
    {kPhoneTab, 0, {327, 329, 328}, "Vocari"},
    {kOptionsTab, 1, {330, 320, 331}, "Opcje"},
    {kAccountTab, 2, {324, 326, 325}, "Konto"},
    {kHistoryTab, 3, {321, 323, 322}, "Historia"},
};

constexpr QRect tabRect(int column) {
    return QRect(kFirstTabLeft + column * kTabWidth, kTabTop, kTabWidth, kTabHeight);
}

}  // namespace vocari::ui::layout
