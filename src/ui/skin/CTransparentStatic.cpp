#include "ui/skin/CTransparentStatic.h"

#include <QPainter>

namespace vocari::ui {

CTransparentStatic::CTransparentStatic(QWidget* parent) : QWidget(parent) {}

CTransparentStatic::CTransparentStatic(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text) {}

void CTransparentStatic::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    if (isVisible()) repaint();
}

void CTransparentStatic::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize CTransparentStatic::sizeHint() const {
    return fontMetrics().size(Qt::TextSingleLine, text_) + QSize(2, 2);
}

void CTransparentStatic::takeSnapshot() {
    QWidget* parent = parentWidget();
    if (parent == nullptr) return;
    const qreal dpr = devicePixelRatioF();
    QPixmap shot(size() * dpr);
    shot.setDevicePixelRatio(dpr);
    shot.fill(Qt::transparent);
    // Only the parent's own painting: the background and its paint handler, not its
    // other children.
    parent->render(&shot, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    snapshot_ = shot;
    // From now on the label covers itself completely, so the parent need not be
    // repainted under it when only the text changes.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
    const bool first = snapshot_.isNull();
    // On a screen of another scale the old picture would be drawn enlarged or shrunk:
    // the page is pictured again at the new one.
    if (first || snapshot_.devicePixelRatio() != devicePixelRatioF()) takeSnapshot();
    QPainter p(this);
    // On the first paint the parent's pixels are already under us.
    if (!first) p.drawPixmap(0, 0, snapshot_);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), static_cast<int>(alignment_) | Qt::TextWordWrap, text_);
}

}  // namespace vocari::ui
