#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QRect>
#include <QRgb>
#include <QString>
#include <array>
#include <optional>

namespace vocari::ui {

// The button every window of the program is made of: tab buttons, window buttons,
// dial keys, call buttons and the buttons of the pages. It draws one of four skin
// images (normal, pressed, hover, disabled) at its top-left corner with the key
// colour transparent, over whatever its parent painted; it never fills a background.
//
// A check box toggles, and a radio button becomes checked, before the parent hears
// clicked(), so a parent reading isChecked() in its handler sees the new state.
// The keyboard reaches it with Tab (a click leaves the focus where it was, so typing
// goes on where it went before); while Tab or a shortcut has put the focus on it, a
// ring in the skin's amber runs inside its edge, and Space presses it.
// UI thread only, like every widget.
class CImageButton : public QAbstractButton {
    Q_OBJECT

  public:
    enum class Kind { Push, CheckBox, Radio };
    // The image that a paint shows; None when that face has no image (the button
    // then fills its rectangle with the button colour).
    enum class Face { Normal, Pressed, Hover, Disabled, None };
    static constexpr int kNoImage = 0;
    // The focus ring's colour: the skin's amber stands out on its white, green and red
    // faces alike.
    static constexpr QRgb kFocusRingColour = qRgb(230, 140, 30);

    explicit CImageButton(Kind kind = Kind::Push, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }

    // Skin numbers of the four faces, kNoImage where there is none; a missing disabled
    // face means the normal one. Replaces any earlier faces. The button takes the
    // normal image's (logical) size, and draws the faces rendered for the scale of the
    // screen it is on, loading them anew when that changes.
    void setSkin(int normal, int pressed, int hover, int disabled = kNoImage);
    // The same from images, for faces that are not among the skin's numbers; they are
    // drawn as given at every scale.
    void setSkinImages(const QImage& normal, const QImage& pressed, const QImage& hover,
                       const QImage& disabled = QImage());

    // Radio buttons uncheck the other radio buttons of their group: the radio-kind
    // siblings under the same parent with the same group number (0 by default).
    void setGroup(int group) { group_ = group; }
    int group() const { return group_; }

    bool isHovering() const { return hovering_; }
    // The focus ring is drawn: the button has the focus and the keyboard gave it.
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }
    Face currentFace() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void nextCheckState() override;

  private:
    void uncheckGroupSiblings();
    const QPixmap& faceImage(Face face) const;
    void loadFaces(double scale);

    Kind kind_;
    int group_ = 0;
    // Faces in the order normal, pressed, hover, disabled; key colour already masked.
    std::array<QPixmap, 4> faces_;
    std::array<int, 4> faceIds_{};  // their skin numbers; all kNoImage for given images
    double facesScale_ = 1.0;       // the rendered scale faces_ hold
    bool hovering_ = false;         // UI thread only: the pointer is over the button
    bool buttonDown_ = false;       // UI thread only: the left button went down on it
    bool keyboardFocus_ = false;    // UI thread only: Tab or a shortcut gave the focus
};

// How a window or page makes one of its buttons.
struct ImageButtonSpec {
    CImageButton::Kind kind = CImageButton::Kind::Push;
    QString name{};  // the object name, by which the window and its tests find it
    // Skin numbers of the normal, pressed, hover and disabled faces (see setSkin).
    std::array<int, 4> faces{};
    QString toolTip{};
    QRect place{};  // an empty size keeps the normal image's
    // A window's own button (title bar, tabs): the command it stands for. Such buttons
    // never take the keyboard focus away from the page.
    std::optional<int> command{};
};

CImageButton* makeImageButton(QWidget* parent, const ImageButtonSpec& spec);

}  // namespace vocari::ui
