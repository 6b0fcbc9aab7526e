/*
 * Shows the call history as owner-drawn rows and tracks the entry that Enter and a double-click
 * act on. Each item holds nothing but a raw pointer to its HistoryRecord under kRecordRole.
 * RowDrawer reads the pointer back through recordAt and paints the row from the list's Look:
 * background, selection fill, a two-line edge along the bottom, the direction icon, a tinted box
 * with the call length and date, and the number and time beneath. Mouse releases and the
 * navigation keys move currentEntry_ through setCurrentEntry, which repaints only the rows it
 * leaves and reaches. A double-click on a row emits callAgainRequested.
 */
#include "ui/pages/HistoryListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "resources/SkinResources.h"
#include "telephony/history/HistoryRecord.h"
#include "ui/main/SharedColours.h"
#include "ui/pages/PageStyle.h"
#include "ui/skin/DrawTransparent.h"

namespace vocari::ui {
namespace {

constexpr QRgb kSelectionFill = qRgb(221, 210, 244);
constexpr QRgb kNumberBox = qRgb(238, 240, 216);
constexpr QRgb kNumberBoxSelected = qRgb(196, 181, 244);
constexpr QRgb kLengthColour = qRgb(108, 111, 61);
constexpr QRgb kDateColour = qRgb(108, 111, 61);
// The two lines of a sunken edge along a row's bottom on a white page.
constexpr QRgb kEdgeShadow = qRgb(210, 210, 210);
constexpr QRgb kEdgeLight = qRgb(255, 255, 255);

// The role that carries the record pointer, stored as a quintptr.
constexpr int kRecordRole = Qt::UserRole;

// Rectangles as GDI takes them: right and bottom are the first pixels outside.
QRect span(int left, int top, int right, int bottom) {
    // Example: span(2, 1, 270, 35) is QRect(2, 1, 268, 34), covering x 2 to 269 and y 1 to 34.
    return QRect(left, top, right - left, bottom - top);
}

void drawText(QPainter& p, const QRect& box, const std::string& text, const QFont& font,
              QRgb colour, Qt::Alignment alignment) {
    // An empty text draws nothing and leaves the font and pen untouched.
    if (text.empty()) return;
    p.setFont(font);
    p.setPen(QColor(colour));
    // A text longer than its box ends in an ellipsis instead of a digit cut in half.
    const QString shown =
        p.fontMetrics().elidedText(QString::fromStdString(text), Qt::ElideRight, box.width());
    p.drawText(box, static_cast<int>(alignment) | Qt::TextSingleLine, shown);
}

class RowDrawer : public QStyledItemDelegate {
  public:
    // Parented to the list, so it is deleted with it.
    explicit RowDrawer(HistoryListBox& list) : QStyledItemDelegate(&list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Every row has the same size, which setUniformItemSizes relies on.
        return {HistoryListBox::kRowWidth, HistoryListBox::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The row spans the list's visible width, whatever width it measured.
        const int l = 0, t = option.rect.top(), r = list_.viewport()->width();
        const int b = option.rect.top() + option.rect.height();
        // Rows reaching below the list's usual height stay blank.
        if (b > HistoryListBox::kDrawnHeight || t < 0) return;
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        QPainter& p = *painter;
        p.save();
        p.setClipRect(span(l, t, r, b));
        p.setRenderHint(QPainter::Antialiasing, false);

        p.fillRect(span(l, t, r, b), backgroundColour());
        // Inset 2 pixels from each side and ending 4 above the bottom, so the edge lines below
        // stay visible.
        if (selected) p.fillRect(span(l + 2, t + 1, r - 2, b - 4), QColor(kSelectionFill));
        // The shadow is the row's second-to-last pixel row; the light line is its last.
        p.fillRect(span(l, b - 2, r, b - 1), QColor(kEdgeShadow));
        p.fillRect(span(l, b - 1, r, b), QColor(kEdgeLight));

        // nullptr when there is no item at this row.
        const telephony::HistoryRecord* record = list_.recordAt(index.row());
        if (record != nullptr) {
            const HistoryListBox::Look& look = list_.look();
            const double ratio = p.device()->devicePixelRatioF();
            DrawTransparent(p, l + 7, t + 3,
                            (record->incoming ? look.incoming : look.outgoing).at(ratio));
            // The tinted box spans both top-line texts: the length from x 50 to r - 65 and the
            // date from r - 65 to r - 10. The number and time share the bottom line, split at x
            // 165.
            p.fillRect(span(l + 45, t + 4, r - 5, t + 17),
                       QColor(selected ? kNumberBoxSelected : kNumberBox));
            drawText(p, span(l + 50, t + 4, r - 65, t + 17), record->durationText, look.small,
                     kLengthColour, Qt::AlignLeft | Qt::AlignTop);
            drawText(p, span(l + 50, t + 17, l + 165, b), record->number, look.large, qRgb(0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter);
            drawText(p, span(l + 165, t + 17, r - 10, b), record->time, look.medium, qRgb(0, 0, 0),
                     Qt::AlignRight | Qt::AlignVCenter);
            drawText(p, span(r - 65, t + 4, r - 10, t + 17), record->date, look.small, kDateColour,
                     Qt::AlignRight | Qt::AlignTop);
        }
        // Undoes the clip, font and pen before the next row is drawn.
        p.restore();
    }

  private:
    HistoryListBox& list_;
};

}  // namespace

HistoryListBox::Look::Look(const QWidget* owner)
    : incoming(236, owner),
      outgoing(240, owner),
      small(pageFont(10)),
      medium(pageFont(11)),
      large(pageFont(12, true)) {}

HistoryListBox::HistoryListBox(QWidget* parent) : QListWidget(parent), look_(this) {
    // The delegate is the list's child, so it is deleted with the list.
    setItemDelegate(new RowDrawer(*this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Scrolling by whole items keeps row tops at multiples of 39 in the viewport, which the
    // kDrawnHeight test in paint assumes.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette colours = palette();
    // The area below the last row takes the page background.
    colours.setColor(QPalette::Base, backgroundColour());
    setPalette(colours);
}

// clear deletes the items only; the records they point to are not freed here.
void HistoryListBox::resetContent() { clear(); }

void HistoryListBox::insertAtTop(const telephony::HistoryRecord* record) {
    auto* item = new QListWidgetItem;
    // The record must outlive the item, which holds only its address.
    item->setData(kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record)));
    insertItem(0, item);
}

const telephony::HistoryRecord* HistoryListBox::recordAt(int row) const {
    const QListWidgetItem* row_item = item(row);
    if (row_item == nullptr) return nullptr;
    return reinterpret_cast<const telephony::HistoryRecord*>(
        row_item->data(kRecordRole).value<quintptr>());
}

void HistoryListBox::setCurrentEntry(int index) {
    const int previous = currentEntry_;
    currentEntry_ = index;
    // item(-1) gives nullptr, so a previous or new value of -1 repaints nothing.
    for (int row : {previous, index}) {
        if (QListWidgetItem* changed = item(row)) viewport()->update(visualItemRect(changed));
    }
}

void HistoryListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // In an empty list count() - 1 is -1, so there is no current entry.
    const QModelIndex under = indexAt(event->position().toPoint());
    // Below the last row counts as the last row.
    setCurrentEntry(under.isValid() ? under.row() : count() - 1);
}

void HistoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    // A double-click below the last row does not emit.
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        emit callAgainRequested();
}

void HistoryListBox::keyPressEvent(QKeyEvent* event) {
    // The base class moves the current row first, so currentRow() already holds the key's target.
    QListWidget::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // The highlighted row is the one Enter calls: the current entry follows it.
            if (currentRow() >= 0) setCurrentEntry(currentRow());
            break;
        default:
            break;
    }
}

}  // namespace vocari::ui
