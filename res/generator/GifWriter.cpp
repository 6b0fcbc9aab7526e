/*
 * Writes frames as an 8-bit GIF that shares one global palette. buildPalette counts every colour
 * over all frames and keeps them exactly if there are at most 256. Otherwise it reduces them to
 * 256 by median cut. writeGif pads the palette to a power of two and writes the screen header,
 * plus a looping extension when there is more than one frame. For each frame it writes a timing
 * block and the pixel rows. Each colour is mapped to its nearest palette index once, through a
 * cache shared by all frames.
 */
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "PageArt.h"

namespace vocari::skingen {

namespace {

struct Box {
    std::vector<std::pair<QRgb, long>> colours;  // colour and how often it occurs
};

// Axis 0 is red, 1 is green and any other value blue.
int channel(QRgb c, int axis) { return axis == 0 ? qRed(c) : (axis == 1 ? qGreen(c) : qBlue(c)); }

// Median cut: split the box with the widest channel range at its weighted median
// until there are enough boxes; each box gives its weighted mean colour.
std::vector<QRgb> medianCut(std::vector<std::pair<QRgb, long>> colours, size_t wanted) {
    std::vector<Box> boxes{Box{std::move(colours)}};
    // This returns the widest channel span of a box and sets axis to that channel. On equal spans
    // the earlier channel wins, because the test is strict.
    auto range = [](const Box& b, int& axis) {
        int best = -1;
        for (int a = 0; a < 3; ++a) {
            int lo = 255, hi = 0;
            for (const auto& [c, n] : b.colours) {
                lo = std::min(lo, channel(c, a));
                hi = std::max(hi, channel(c, a));
            }
            if (hi - lo > best) best = hi - lo, axis = a;
        }
        return best;
    };
    while (boxes.size() < wanted) {
        // Only boxes with two or more colours can split. The loop ends early when none is left, so
        // the palette can have fewer than wanted entries.
        int bestBox = -1, bestAxis = 0, bestRange = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].colours.size() < 2) continue;
            int axis = 0;
            const int r = range(boxes[i], axis);
            if (r > bestRange) bestRange = r, bestBox = static_cast<int>(i), bestAxis = axis;
        }
        if (bestBox < 0) break;
        auto& cs = boxes[bestBox].colours;
        std::sort(cs.begin(), cs.end(), [bestAxis](const auto& a, const auto& b) {
            return channel(a.first, bestAxis) < channel(b.first, bestAxis);
        });
        long total = 0;
        for (const auto& e : cs) total += e.second;
        long seen = 0;
        // The cut walks the sorted colours and stops at the first prefix holding at least half the
        // pixel count. i + 1 < size keeps at least one colour on each side. Example: counts 1, 1,
        // 10 never reach half, so cut ends at 2, splitting {1, 1} from {10}.
        size_t cut = 1;
        for (size_t i = 0; i + 1 < cs.size(); ++i) {
            seen += cs[i].second;
            cut = i + 1;
            if (seen * 2 >= total) break;
        }
        Box upper{{cs.begin() + static_cast<long>(cut), cs.end()}};
        cs.resize(cut);
        boxes.push_back(std::move(upper));
    }
    std::vector<QRgb> palette;
    for (const Box& b : boxes) {
        double r = 0, g = 0, bl = 0, n = 0;
        for (const auto& [c, k] : b.colours) {
            r += qRed(c) * static_cast<double>(k);
            g += qGreen(c) * static_cast<double>(k);
            bl += qBlue(c) * static_cast<double>(k);
            n += static_cast<double>(k);
        }
        // Each box is non-empty with counts of at least 1, so n is never zero. Each channel is the
        // count-weighted mean, rounded to nearest.
        palette.push_back(qRgb(static_cast<int>(r / n + 0.5), static_cast<int>(g / n + 0.5),
                               static_cast<int>(bl / n + 0.5)));
    }
    return palette;
}

std::vector<QRgb> buildPalette(const std::vector<QImage>& frames) {
    std::unordered_map<QRgb, long> histogram;
    for (const QImage& f : frames) {
        for (int y = 0; y < f.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(f.constScanLine(y));
            // Alpha is forced to opaque, so colours differing only in alpha count as one.
            for (int x = 0; x < f.width(); ++x) ++histogram[line[x] | 0xFF000000u];
        }
    }
    std::vector<std::pair<QRgb, long>> colours(histogram.begin(), histogram.end());
    if (colours.size() <= 256) {
        std::vector<QRgb> exact;
        for (const auto& e : colours) exact.push_back(e.first);
        // Sorting fixes the order, which the unordered map does not give.
        std::sort(exact.begin(), exact.end());
        return exact;
    }
    return medianCut(std::move(colours), 256);
}

int nearest(const std::vector<QRgb>& palette, QRgb c) {
    int best = 0;
    long bestDist = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = qRed(c) - qRed(palette[i]);
        const long dg = qGreen(c) - qGreen(palette[i]);
        const long db = qBlue(c) - qBlue(palette[i]);
        // The squared channel differences are weighted 3, 4, 2 for red, green and blue. The first
        // entry wins on ties.
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDist < 0 || d < bestDist) bestDist = d, best = static_cast<int>(i);
    }
    return best;
}

}  // namespace

bool writeGif(const QString& path, const std::vector<QImage>& input, int delayCs) {
    if (input.empty()) return false;
    std::vector<QImage> frames;
    for (const QImage& f : input) frames.push_back(f.convertToFormat(QImage::Format_RGB32));
    // Every frame is read as w by h pixels from the first frame's size, so all frames must have
    // that size.
    const int w = frames.front().width();
    const int h = frames.front().height();
    const std::vector<QRgb> palette = buildPalette(frames);

    // This is the smallest power of two not below the palette size, and at least 2: 5 colours give
    // 8. Extra entries stay black.
    int mapSize = 2;
    while (mapSize < static_cast<int>(palette.size())) mapSize *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(mapSize), GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.size(); ++i) {
        colours[i] = GifColorType{static_cast<GifByteType>(qRed(palette[i])),
                                  static_cast<GifByteType>(qGreen(palette[i])),
                                  static_cast<GifByteType>(qBlue(palette[i]))};
    }
    ColorMapObject* map = GifMakeMapObject(mapSize, colours.data());
    if (map == nullptr) return false;

    int error = 0;
    // false for the existence test means an existing file is overwritten.
    GifFileType* gif = EGifOpenFileName(path.toLocal8Bit().constData(), false, &error);
    if (gif == nullptr) {
        GifFreeMapObject(map);
        return false;
    }
    EGifSetGifVersion(gif, true);
    // The screen uses colour resolution 8, background index 0 and the global map. true above
    // selects GIF89a.
    bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    const bool animated = frames.size() > 1;
    if (ok && animated) {
        // A NETSCAPE2.0 application block: 11 bytes of name (the terminating null is not written),
        // then a sub-block of 1 and a loop count of 0, meaning loop for ever.
        static const GifByteType app[] = "NETSCAPE2.0";
        static const GifByteType loopForever[] = {1, 0, 0};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, app) == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, loopForever) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    std::unordered_map<QRgb, GifPixelType> lookup;
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (size_t f = 0; ok && f < frames.size(); ++f) {
        if (animated) {
            GraphicsControlBlock gcb{};
            // Each frame covers the whole canvas, so leaving the previous one in place shows no
            // trace. The delay is in hundredths of a second, with no transparent index.
            gcb.DisposalMode = DISPOSE_DO_NOT;
            gcb.UserInputFlag = false;
            gcb.DelayTime = delayCs;
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        }
        // A full-canvas, non-interlaced image with no local map, so the global palette applies.
        ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < h; ++y) {
            const auto* px = reinterpret_cast<const QRgb*>(frames[f].constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const QRgb c = px[x] | 0xFF000000u;
                auto it = lookup.find(c);
                // nearest scans the whole palette, so each distinct colour is looked up once
                // across all frames. Indices fit a byte because the palette holds at most 256
                // entries.
                if (it == lookup.end()) {
                    it = lookup.emplace(c, static_cast<GifPixelType>(nearest(palette, c))).first;
                }
                line[static_cast<size_t>(x)] = it->second;
            }
            ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    }
    // The file is closed even after a failed write, and a failed close also makes the result
    // false.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    GifFreeMapObject(map);
    return ok;
}

}  // namespace vocari::skingen
