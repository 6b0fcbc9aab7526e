#pragma once

#include <QColor>
#include <QString>
#include <vector>

namespace vocari::skingen {

enum class Face { None, Normal, Pressed, Hover, Disabled };

// The family of drawing that makes an image; the variant text picks within it.
enum class Art {
    TextButton,    // variant: caption
    CallButton,    // variant: caption
    HangUpButton,  // variant: caption
    DialKey,       // variant: the key's character
    Tab,           // variant: phone, options, account, history
    WindowButton,  // variant: close, minimise
    Padlock,
    TitleBar,
    TitleCap,  // variant: left, right
    BannerBand,
    Body,
    BottomBar,
    BottomCorner,  // variant: left, right
    Separator,
    PanelTop,
    PanelMiddle,
    PanelBottom,
    NumberBoxMiddle,
    NumberBoxEnd,  // variant: left, right
    StatusBoxEnd,  // variant: left, right
    StatusBoxMiddle,
    StatusGrip,
    MainTitle,
    WebTitle,
    PhoneLogo,
    LargeLogo,
    CallIcon,       // variant: active, idle
    DirectionIcon,  // variant: in, out
    Speaker,
    Microphone,
    Cursor,  // variant: grab, point
};

struct ImageSpec {
    int id;
    int width;
    int height;
    Art art;
    Face face;
    QString variant;
    // What lies under the image where the program draws it; soft edges are
    // blended against it before they become key colour or opaque.
    QColor backdrop;
    const char* role;
};

// Every bitmap and cursor of the program, by number.
const std::vector<ImageSpec>& skinTable();

// Pieces drawn by plain or stretched copies: they must not contain the key colour.
bool isOpaquePiece(Art art);

}  // namespace vocari::skingen
