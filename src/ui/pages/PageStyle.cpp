/*
 * Shared helpers for the pages: pixel-sized fonts with a shrink-to-fit rule, a palette of black
 * text on the page background, antialiased rounded frames with an opaque caption, and a key filter
 * that swallows Enter, Return and Escape outside popups.
 */
#include "ui/pages/PageStyle.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

#include "ui/main/SharedColours.h"

namespace vocari::ui {

QFont pageFont(int pixelSize, bool bold) {
    // If this family is not installed, Qt's font matching picks a substitute.
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont dialogFont() { return pageFont(10); }

QFont fittedFont(QFont font, const QString& text, int width) {
    // Stops at 8 pixels even when the text is still too wide. Example: an 11-pixel caption 60
    // pixels wide in a 56-pixel box drops to 10, then stops at the first size that fits.
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

void usePageColours(QWidget& page) {
    QPalette palette = page.palette();
    // The disabled group keeps its default text colours, so disabled controls still look disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, backgroundColour());
        palette.setColor(group, QPalette::Base, backgroundColour());
        palette.setColor(group, QPalette::Button, backgroundColour());
    }
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
    }
    page.setPalette(palette);
    // The pages paint their own background.
    page.setAutoFillBackground(false);
}

void drawRoundFrame(QPainter& p, const QRect& frame) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(kFrameColour), 1));
    p.setBrush(backgroundColour());
    // GDI's RoundRect covers right - left by bottom - top pixels, outline included.
    p.drawRoundedRect(
        QRectF(frame.left() + 0.5, frame.top() + 0.5, frame.width() - 1, frame.height() - 1), 3.5,
        3.5);
    p.restore();
}

void drawFrameCaption(QPainter& p, const QRect& frame, const QString& caption, const QFont& font) {
    const QRect box(frame.left() + 20, frame.top() - 7, 80, 13);
    p.save();
    p.setFont(font);
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(backgroundColour());
    // An opaque text background covers only the text's own cell, not the whole box.
    const QRect text = p.fontMetrics().boundingRect(box, Qt::AlignCenter, caption);
    p.fillRect(text, backgroundColour());
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, caption);
    p.restore();
}

void PageKeySwallower::install(QWidget& page) {
    auto* filter = new PageKeySwallower(&page);
    page.installEventFilter(filter);
    // Children added later get no filter unless install runs again.
    for (QWidget* child : page.findChildren<QWidget*>()) child->installEventFilter(filter);
}

bool PageKeySwallower::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // An open drop-down list is a window of its own; Enter there picks the entry.
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool inPopup = widget && widget->window()->windowType() == Qt::Popup;
        // Returning true eats the key, so neither a default button nor the main window sees it.
        if (!inPopup && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape))
            return true;
    }
    // Every other event goes on as usual.
    return QObject::eventFilter(watched, event);
}

}  // namespace vocari::ui
