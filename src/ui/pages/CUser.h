#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>

#include "ui/skin/SkinImage.h"

namespace vocari::ui {

class CImageButton;
class CTransparentStatic;

// The page behind the "Konto" tab: the prepaid balance, the length of the last call and
// of all calls since the last reset, "Wyzeruj", and four buttons that open the pages of
// the user's web account. A 100 ms timer asks the phone worker for the balance and the
// registration; the lengths are read from the settings store whenever the page is shown.
// Each control's objectName is its dialog id. UI thread only.
class CUser : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 245;
    static constexpr int kHeight = 283;

    explicit CUser(QWidget* parent = nullptr);

    // One round of the timer: balance (or waiting dots) and the web-account buttons.
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // " <balance> PLN", or " " while the balance is not known.
    QString balanceText();
    void showCallLengths(uint32_t last, uint32_t total);
    void resetCallLengths();

    CTransparentStatic* balance_ = nullptr;
    CTransparentStatic* lastLength_ = nullptr;
    CTransparentStatic* totalLength_ = nullptr;
    std::array<CImageButton*, 4> webButtons_{};
    QTimer timer_;

    SkinImage logo_;
    QFont normalFont_, boldFont_;
    QRect balanceFrame_, callsFrame_;

    bool waitingForBalance_ = false;  // UI thread only: the label shows dots
    int dotCount_ = 0;                // UI thread only: 0..19, the dots' phase
};

}  // namespace vocari::ui
