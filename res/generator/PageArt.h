#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace vocari::skingen {

// A picture of the built-in pages; several frames make a looping animation.
struct PagePicture {
    QString name;
    std::vector<QImage> frames;
    int delayCs;  // per frame, in hundredths of a second
};

std::vector<PagePicture> pagePictures();

// Writes a GIF89a with one palette shared by all frames; more than one frame loops
// for ever.
bool writeGif(const QString& path, const std::vector<QImage>& frames, int delayCs);

}  // namespace vocari::skingen
