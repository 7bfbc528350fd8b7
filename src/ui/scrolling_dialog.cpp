#include "ui/scrolling_dialog.h"

#include <algorithm>

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Room kept for the dialog's own frame borders, top and bottom together.
constexpr int kBorders = 8;

// As large as its content, or, with `m_room` set below the content's height, that tall with a
// vertical scroll bar beside the content.
class CFittingScrollArea : public QScrollArea {
public:
    explicit CFittingScrollArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // Tab and the mouse go to the fields, as without it.
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override { return Capped(widget()->sizeHint()); }
    QSize minimumSizeHint() const override { return Capped(widget()->minimumSizeHint()); }
    bool Scrolls() const { return m_room > 0 && widget()->sizeHint().height() > m_room; }

    int m_room = 0;  // 0: no limit

private:
    QSize Capped(QSize size) const {
        if (Scrolls())
            size = QSize(size.width() + verticalScrollBar()->sizeHint().width(),
                         std::min(size.height(), m_room));
        return size;
    }
};

// Measures the screen each time the dialog is shown, before the dialog places itself.
class CScreenFit : public QObject {
public:
    CScreenFit(QDialog* dialog, CFittingScrollArea* area)
        : QObject(dialog), m_dialog(dialog), m_area(area) {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous())
            Fit();
        return false;
    }

private:
    void Relayout(int room) {
        m_area->m_room = room;
        m_area->updateGeometry();
        m_dialog->layout()->invalidate();
        m_dialog->layout()->activate();
    }

    void Fit() {
        const QScreen* screen = m_dialog->screen();
        if (screen == nullptr)
            return;
        Relayout(0);
        const int rest = m_dialog->sizeHint().height() - m_area->sizeHint().height();
        // The window manager's frame is not known before the dialog is mapped: the owner's
        // title bar, and borders that a maximized owner lacks.
        int frame = kBorders;
        if (const QWidget* owner = m_dialog->parentWidget(); owner != nullptr && owner->isVisible())
            frame += owner->window()->frameGeometry().height() - owner->window()->height();
        const int lines = 4 * m_area->fontMetrics().height();
        Relayout(std::max(screen->availableGeometry().height() - frame - rest, lines));
        // Qt sized the dialog on the content's size before the content was shown, which may
        // be older: at the first show it is sized again as Qt would.
        if (m_area->Scrolls())
            m_dialog->resize(m_dialog->sizeHint());
        else if (!m_sized)
            m_dialog->adjustSize();
        m_sized = true;
    }

    QDialog* m_dialog;
    CFittingScrollArea* m_area;
    bool m_sized = false;
};

}  // namespace

void LayOutScrollingDialog(QDialog* dialog, QLayout* content, QLayout* buttons) {
    auto* area = new CFittingScrollArea(dialog);
    auto* inner = new QWidget(area);
    content->setContentsMargins(0, 0, 0, 0);
    inner->setLayout(content);
    area->setWidget(inner);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(area, 1);
    layout->addLayout(buttons);
    new CScreenFit(dialog, area);
}
