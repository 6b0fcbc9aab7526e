#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace vocari::ui {

// The label of the pages: text drawn straight over the page's painted background.
// The first time it paints, it keeps a picture of what its parent painted under it;
// every later paint restores that picture before drawing the text, so the text can
// change every 100 ms without flicker and without repainting the page. A page whose
// background changes later keeps the first picture under its labels.
// UI thread only.
class CTransparentStatic : public QWidget {
    Q_OBJECT

  public:
    explicit CTransparentStatic(QWidget* parent = nullptr);
    CTransparentStatic(const QString& text, QWidget* parent = nullptr);

    QString text() const { return text_; }
    // Changes the text and redraws the label at once.
    void setText(const QString& text);

    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);

    bool hasBackgroundSnapshot() const { return !snapshot_.isNull(); }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void takeSnapshot();

    QString text_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
    QPixmap snapshot_;  // the parent's pixels under the label, taken at the first paint
};

}  // namespace vocari::ui
