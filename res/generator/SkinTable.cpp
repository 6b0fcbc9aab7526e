/*
 * Builds, once, the list of every skin bitmap and cursor. Each entry gives the number, size, Art
 * family, face, variant text, backdrop and a readable role. Buttons go through addButton, which
 * expands one call into an entry per face that has a number. skinTable keeps the list in a
 * function-local static built on first use. isOpaquePiece says which Art families must stay free
 * of the key colour.
 */
#include "SkinTable.h"

#include "Palette.h"

namespace vocari::skingen {

namespace p = palette;

namespace {

using enum Face;
using enum Art;

// A button with up to four faces: numbers in the order normal, pressed, hover,
// disabled; 0 where the button has no such face.
void addButton(std::vector<ImageSpec>& t, int n, int pr, int h, int d, int w, int ht, Art art,
               const QString& v, QColor backdrop, const char* role) {
    // Example: addButton(t, 304, 300, 305, 0, ...) gives 304 normal, 300 pressed and 305 hover,
    // with no disabled entry. Every face shares the size, Art, variant and backdrop.
    const int ids[] = {n, pr, h, d};
    const Face faces[] = {Normal, Pressed, Hover, Disabled};
    for (int i = 0; i < 4; ++i) {
        // A zero number means no face, so 0 can never be an image number.
        if (ids[i] != 0) t.push_back({ids[i], w, ht, art, faces[i], v, backdrop, role});
    }
}

std::vector<ImageSpec> buildTable() {
    std::vector<ImageSpec> t;
    const auto W = p::kWhite;

    // Window frame.
    t.push_back({292, 3, 32, BottomCorner, None, "left", p::kWhite, "frame bottom-left corner"});
    t.push_back({293, 3, 32, BottomCorner, None, "right", p::kWhite, "frame bottom-right corner"});
    t.push_back({294, 1, 32, BottomBar, None, "", W, "frame bottom bar"});
    t.push_back({295, 1, 44, BannerBand, None, "", W, "banner band"});
    t.push_back({296, 1, 24, TitleBar, None, "", W, "title bar"});
    t.push_back({297, 4, 24, TitleCap, None, "left", W, "title bar left cap"});
    t.push_back({299, 4, 24, TitleCap, None, "right", W, "title bar right cap"});
    t.push_back({298, 123, 19, MainTitle, None, "Vocari", p::kOnTitle, "main window title"});
    t.push_back({306, 1, 344, Body, None, "", W, "main window body"});
    t.push_back({319, 245, 7, Separator, None, "", W, "separator above the bottom bar"});
    addButton(t, 304, 300, 305, 0, 13, 13, WindowButton, "close", p::kOnTitle, "small close");
    addButton(t, 301, 303, 302, 0, 13, 13, WindowButton, "minimise", p::kOnTitle, "minimise");
    addButton(t, 242, 241, 243, 0, 73, 21, TextButton, "Zamknij", p::kOnBottomBar, "large close");

    // Tabs.
    addButton(t, 327, 329, 328, 0, 62, 46, Tab, "phone", p::kOnBody, "phone tab");
    addButton(t, 330, 320, 331, 0, 62, 46, Tab, "options", p::kOnBody, "options tab");
    addButton(t, 324, 326, 325, 0, 62, 46, Tab, "account", p::kOnBody, "account tab");
    addButton(t, 321, 323, 322, 0, 59, 46, Tab, "history", p::kOnBody, "history tab");

    // Phone page.
    t.push_back({310, 169, 1, PanelMiddle, None, "", W, "dial-pad panel middle"});
    t.push_back({311, 169, 43, PanelBottom, None, "", W, "dial-pad panel bottom"});
    t.push_back({312, 169, 5, PanelTop, None, "", W, "dial-pad panel top"});
    t.push_back({313, 1, 40, NumberBoxMiddle, None, "", W, "number box middle"});
    t.push_back({314, 5, 40, NumberBoxEnd, None, "left", W, "number box left end"});
    t.push_back({315, 7, 40, NumberBoxEnd, None, "right", W, "number box right end"});
    t.push_back({317, 21, 21, CallIcon, None, "active", p::kOnNumberBox, "call icon, in a call"});
    t.push_back({318, 21, 21, CallIcon, None, "idle", p::kOnNumberBox, "call icon, no call"});
    t.push_back({176, 72, 69, PhoneLogo, None, "", W, "product logo"});

    // Dial keys: three faces each (normal, hover, pressed), then the disabled ones.
    struct Key {
        const char* text;
        int first;
        int disabled;
    };
    const Key keys[] = {{"0", 177, 268}, {"1", 180, 269}, {"2", 183, 284}, {"3", 186, 270},
                        {"4", 189, 271}, {"5", 192, 272}, {"6", 195, 273}, {"7", 198, 274},
                        {"8", 201, 275}, {"9", 204, 276}, {"#", 207, 277}, {"*", 210, 278}};
    for (const Key& k : keys) {
        // first + 2 is passed as pressed and first + 1 as hover, because addButton takes pressed
        // before hover.
        addButton(t, k.first, k.first + 2, k.first + 1, k.disabled, 32, 30, DialKey, k.text,
                  p::kOnPanel, "dial key");
    }

    addButton(t, 213, 215, 214, 279, 87, 25, TextButton, "Doładuj", W, "top-up");
    addButton(t, 216, 218, 217, 280, 87, 25, TextButton, "Moje konto", W, "account");
    addButton(t, 219, 221, 220, 282, 83, 30, HangUpButton, "Rozłącz", p::kOnPanel, "hang up");
    addButton(t, 222, 224, 223, 283, 83, 30, TextButton, "Test", W, "test call");
    addButton(t, 225, 227, 226, 267, 83, 30, TextButton, "Wycisz", W, "mute");
    addButton(t, 261, 259, 260, 281, 83, 30, CallButton, "Połącz", p::kOnPanel, "call");

    // Options and history pages.
    t.push_back({230, 16, 16, Speaker, None, "", W, "loudspeaker"});
    t.push_back({231, 16, 16, Microphone, None, "", W, "microphone"});
    t.push_back({236, 30, 30, DirectionIcon, None, "in", W, "incoming call"});
    t.push_back({240, 30, 30, DirectionIcon, None, "out", W, "outgoing call"});
    addButton(t, 336, 339, 338, 337, 73, 21, TextButton, "Wyczyść", W, "clear history");

    // Account page.
    t.push_back({239, 211, 88, LargeLogo, None, "", W, "large product logo"});
    addButton(t, 254, 256, 255, 335, 82, 27, TextButton, "Moje konto", W, "account (page)");
    addButton(t, 248, 250, 249, 334, 73, 21, TextButton, "Cennik", W, "price list");
    addButton(t, 251, 253, 252, 341, 73, 21, TextButton, "Doładuj", W, "top-up (page)");
    addButton(t, 245, 247, 246, 340, 73, 21, TextButton, "Billing", W, "billing");
    // The reset button has no disabled face.
    addButton(t, 257, 244, 258, 0, 73, 21, TextButton, "Wyzeruj", W, "reset counters");

    // Web-service window.
    t.push_back({333, 74, 19, WebTitle, None, "RarAduzav", p::kOnTitle, "web window title"});
    t.push_back({343, 2, 19, StatusBoxEnd, None, "left", p::kOnBottomBar, "status box left"});
    t.push_back({344, 2, 19, StatusBoxEnd, None, "right", p::kOnBottomBar, "status box right"});
    t.push_back({345, 2, 19, StatusBoxMiddle, None, "", p::kOnBottomBar, "status box middle"});
    t.push_back({346, 2, 26, StatusGrip, None, "", p::kOnBottomBar, "status strip mark"});
    // The padlock has all four faces and an empty variant.
    addButton(t, 342, 347, 349, 350, 21, 18, Padlock, "", p::kOnBottomBar, "padlock");

    // Cursors over the phone page's logo; hot spot (7, 0).
    t.push_back({157, 32, 32, Cursor, None, "grab", W, "grabbing hand"});
    t.push_back({158, 32, 32, Cursor, None, "point", W, "pointing hand"});
    return t;
}

}  // namespace

const std::vector<ImageSpec>& skinTable() {
    // The table is built on the first call only; the returned reference stays valid for the rest
    // of the program.
    static const std::vector<ImageSpec> table = buildTable();
    return table;
}

// These are the stretched or tiled families. Every other Art, including the caps and corners given
// transparent pixels, returns false.
bool isOpaquePiece(Art art) {
    switch (art) {
        case TitleBar:
        case BannerBand:
        case Body:
        case BottomBar:
        case PanelMiddle:
        case NumberBoxMiddle:
        case StatusBoxMiddle:
        case MainTitle:
        case WebTitle:
            return true;
        default:
            return false;
    }
}

}  // namespace vocari::skingen
