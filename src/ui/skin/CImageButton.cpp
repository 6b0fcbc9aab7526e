/*
 * A skinned push, check or radio button on QAbstractButton. setSkin or setSkinImages masks the key
 * colour out of up to four face images once; currentFace picks normal, pressed, hover or disabled
 * from the button's state; paintEvent draws that face with an optional focus ring and caption. The
 * mouse and focus handlers keep hovering_, buttonDown_ and keyboardFocus_, which decide the face
 * and the ring, then pass each event on to the base class. nextCheckState sets the check state
 * before clicked() is emitted, and the toggled connection makes a newly checked radio uncheck its
 * group siblings.
 */
#include "ui/skin/CImageButton.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

#include "resources/SkinResources.h"

namespace vocari::ui {

namespace {

// Indices into faces_ and faceIds_, in the order setSkin takes its arguments.
constexpr int kNormal = 0, kPressed = 1, kHover = 2, kDisabled = 3;

// The key colour becomes real transparency once, here, instead of on every paint.
QPixmap masked(const QImage& image) {
    if (image.isNull()) return {};
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Only the RGB bits are compared, so a key-coloured pixel matches whatever alpha it has; a
    // match becomes 0, fully transparent.
    const QRgb key = res::kKeyColour & 0xFFFFFFu;
    for (int y = 0; y < argb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if ((line[x] & 0xFFFFFFu) == key) line[x] = 0;
        }
    }
    return QPixmap::fromImage(argb);
}

QImage skinOrNull(int id, double scale) {
    // kNoImage gives a null image, which masked turns into a null pixmap, so that face counts as
    // missing.
    return id == CImageButton::kNoImage ? QImage() : res::skinImageData(id, scale);
}

}  // namespace

CImageButton::CImageButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    // A push button is never checkable, so only isDown can give it the pressed face.
    setCheckable(kind != Kind::Push);
    // Exclusivity is ours: a radio button here may be unchecked by its owner.
    setAutoExclusive(false);
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::TabFocus);
    // toggled fires for clicks and for setChecked from code alike, so group exclusivity holds
    // either way.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on && kind_ == Kind::Radio) uncheckGroupSiblings();
    });
}

void CImageButton::setSkin(int normal, int pressed, int hover, int disabled) {
    faceIds_ = {normal, pressed, hover, disabled};
    loadFaces(res::skinScaleFor(devicePixelRatioF()));
    if (!faces_[kNormal].isNull()) resize(sizeHint());
    update();
}

void CImageButton::loadFaces(double scale) {
    facesScale_ = scale;
    // The raw disabled image is fetched first so that a missing one can be detected; in that case
    // the already masked normal face is reused.
    const QImage disabled = skinOrNull(faceIds_[kDisabled], scale);
    faces_[kNormal] = masked(skinOrNull(faceIds_[kNormal], scale));
    faces_[kPressed] = masked(skinOrNull(faceIds_[kPressed], scale));
    faces_[kHover] = masked(skinOrNull(faceIds_[kHover], scale));
    faces_[kDisabled] = disabled.isNull() ? faces_[kNormal] : masked(disabled);
}

void CImageButton::setSkinImages(const QImage& normal, const QImage& pressed, const QImage& hover,
                                 const QImage& disabled) {
    // With every id at kNoImage, paintEvent never reloads these images at a new scale.
    faceIds_ = {};
    faces_[kNormal] = masked(normal);
    faces_[kPressed] = masked(pressed);
    faces_[kHover] = masked(hover);
    faces_[kDisabled] = disabled.isNull() ? faces_[kNormal] : masked(disabled);
    if (!faces_[kNormal].isNull()) resize(sizeHint());
    update();
}

QSize CImageButton::sizeHint() const {
    if (faces_[kNormal].isNull()) return QSize(16, 16);
    // deviceIndependentSize divides by the pixmap's device pixel ratio: 64 x 40 pixels at ratio 2
    // give 32 x 20.
    const QSizeF size = faces_[kNormal].deviceIndependentSize();
    return {qRound(size.width()), qRound(size.height())};
}

CImageButton::Face CImageButton::currentFace() const {
    Face face = Face::Normal;
    if (!isEnabled()) {
        face = Face::Disabled;
    } else if (isDown() || isChecked()) {
        face = Face::Pressed;
    } else if (hovering_ && !faces_[kHover].isNull()) {
        face = Face::Hover;
    }
    // A chosen face without an image, such as a missing pressed face, gives None rather than
    // falling back to normal.
    return faceImage(face).isNull() ? Face::None : face;
}

const QPixmap& CImageButton::faceImage(Face face) const {
    switch (face) {
        case Face::Pressed:
            return faces_[kPressed];
        case Face::Hover:
            return faces_[kHover];
        case Face::Disabled:
            return faces_[kDisabled];
        default:
            return faces_[kNormal];
    }
}

void CImageButton::paintEvent(QPaintEvent*) {
    const double scale = res::skinScaleFor(devicePixelRatioF());
    // Faces given as skin numbers follow the scale of the screen the button is on now.
    if (faceIds_ != std::array<int, 4>{} && scale != facesScale_) loadFaces(scale);
    QPainter p(this);
    const Face face = currentFace();
    if (face == Face::None) {
        p.fillRect(rect(), palette().button());
    } else {
        p.drawPixmap(0, 0, faceImage(face));
    }
    if (showsFocusRing()) {
        // Follows the rounded faces two pixels in, clear of their own border.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(kFocusRingColour), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel insets put the 1-pixel pen on whole pixels: a 40 x 20 button gets a ring
        // from (2.5, 2.5) to (37.5, 17.5).
        p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 3, 3);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    if (text().isEmpty()) return;
    // No button of the program has a caption; this keeps one readable if given.
    p.setFont(font());
    QRect r = rect();
    if (!isEnabled()) {
        p.setPen(palette().color(QPalette::Highlight));
        // A disabled caption is drawn twice: an offset copy in the highlight colour, then the
        // disabled text colour over it.
        p.drawText(r.translated(1, 1), Qt::AlignCenter | Qt::TextSingleLine, text());
        p.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
    } else {
        // A pressed or checked caption shifts one pixel down and right along with the face.
        if (isDown() || isChecked()) r.translate(1, 1);
        p.setPen(palette().color(QPalette::ButtonText));
    }
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CImageButton::mouseMoveEvent(QMouseEvent* event) {
    // While the left button is held, hovering_ stays false, so dragging off the button shows the
    // normal face rather than hover.
    if (buttonDown_) {
        // The base class keeps the pushed look only while the pointer is over us.
        QAbstractButton::mouseMoveEvent(event);
        return;
    }
    // Only the first move after entering repaints; later moves only reach the base class.
    if (!hovering_) {
        hovering_ = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void CImageButton::leaveEvent(QEvent* event) {
    if (hovering_) {
        hovering_ = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void CImageButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Pressing ends the hover look; the next move over the button brings it back.
        hovering_ = false;
        buttonDown_ = true;
    }
    QAbstractButton::mousePressEvent(event);
}

void CImageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) buttonDown_ = false;
    // The base class clicks, after nextCheckState(), only when released over us.
    QAbstractButton::mouseReleaseEvent(event);
}

void CImageButton::focusInEvent(QFocusEvent* event) {
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            // A mouse click's focus reason falls to the default case below, which turns the ring
            // off.
            keyboardFocus_ = true;
            break;
        // The window coming back keeps the ring it had.
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            break;
        default:
            keyboardFocus_ = false;
            break;
    }
    QAbstractButton::focusInEvent(event);  // repaints
}

void CImageButton::focusOutEvent(QFocusEvent* event) {
    // Losing the focus mid-press ends the held state, so the next move over the button shows hover
    // again.
    buttonDown_ = false;
    QAbstractButton::focusOutEvent(event);
}

void CImageButton::nextCheckState() {
    if (kind_ == Kind::CheckBox) {
        setChecked(!isChecked());
    } else if (kind_ == Kind::Radio) {
        // A radio button is only ever checked here; its siblings are unchecked through the toggled
        // connection.
        setChecked(true);
    }
}

void CImageButton::uncheckGroupSiblings() {
    if (parentWidget() == nullptr) return;
    // Only direct children of one parent are searched, so radios in different containers never
    // affect each other, even with equal group numbers.
    const auto siblings = parentWidget()->findChildren<CImageButton*>(Qt::FindDirectChildrenOnly);
    for (CImageButton* other : siblings) {
        if (other != this && other->kind_ == Kind::Radio && other->group_ == group_ &&
            other->isChecked()) {
            // This emits toggled(false) on the sibling, which its own handler ignores, so the
            // unchecking does not recurse.
            other->setChecked(false);
        }
    }
}

CImageButton* makeImageButton(QWidget* parent, const ImageButtonSpec& spec) {
    auto* button = new CImageButton(spec.kind, parent);
    button->setObjectName(spec.name);
    button->setSkin(spec.faces[0], spec.faces[1], spec.faces[2], spec.faces[3]);
    // An empty rectangle only positions the button and keeps the size setSkin took from the normal
    // face.
    if (spec.place.isEmpty())
        button->move(spec.place.topLeft());
    else
        button->setGeometry(spec.place);
    button->setToolTip(spec.toolTip);
    if (spec.command) {
        button->setProperty("commandId", *spec.command);
        // Refusing the focus means a click on a title-bar or tab button leaves the keyboard focus
        // where it was.
        button->setFocusPolicy(Qt::NoFocus);
    }
    return button;
}

}  // namespace vocari::ui
