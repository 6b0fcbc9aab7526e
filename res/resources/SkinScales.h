#pragma once

#include <QString>
#include <array>
#include <cmath>

// The ratios of device to logical pixels the skin is rendered at: those desktops offer
// (100 % to 200 % in quarter steps). Shared by the generator, which renders each image
// at every one, and the program, which loads only the one its screen needs.
namespace vocari::res {

inline constexpr std::array<double, 5> kSkinScales = {1.0, 1.25, 1.5, 1.75, 2.0};

// The rendered scale nearest to a screen's device pixel ratio; above the largest, the
// largest (the images are then enlarged when drawn).
inline double skinScaleFor(double devicePixelRatio) {
    double best = kSkinScales.front();
    for (double scale : kSkinScales) {
        if (std::abs(scale - devicePixelRatio) <= std::abs(best - devicePixelRatio)) best = scale;
    }
    return best;
}

// An image of w x h logical pixels rendered at `scale` has this many device pixels on
// a side; dividing by the scale and rounding gives the logical size back exactly.
inline int scaledLength(int logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

// The resource file name suffix of a scale: "" at 1x, "@1.25x" and so on above.
inline QString skinScaleSuffix(double scale) {
    return scale == 1.0 ? QString() : QStringLiteral("@%1x").arg(scale);
}

}  // namespace vocari::res
