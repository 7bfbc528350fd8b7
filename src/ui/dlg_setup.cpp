/*
 * Shows and edits the stored setup: byte strings are shown as Qt text and written back, keeping
 * the stored bytes when the user left the shown text alone. A tab control builds the five pages on
 * a shared page base, whose defaults accept, save nothing and never refuse. On OK the dialog
 * checks every page in tab order, stops at the first refusal, and saves all pages only when none
 * refuses.
 */
#include "ui/dlg_setup.h"

#include <algorithm>
#include <limits>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "ui/dialog_buttons.h"
#include "ui/dlg_exec_mail_texts.h"
#include "ui/dlg_gen.h"
#include "ui/dlg_mail.h"
#include "ui/number_edit.h"
#include "ui/scrolling_dialog.h"

namespace {

// Indexed like m_pages, so the order must match the pages InitPages creates.
constexpr const char* kTabTitles[CMyTabCtrl::kPageCount] = {"General", "Exec", "Mail", "Mail Down",
                                                            "Mail Up"};

}  // namespace

// ---- texts and numbers ----

QString SetupTextToQt(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString shown =
        decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    // Any invalid UTF-8 sequence makes the whole text Latin-1, where each byte maps to one
    // character; a lone byte 0xE9 is shown as é.
    if (decoder.hasError())
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return shown;
}

// Returns the stored bytes unchanged when the shown text equals what they would show, so a Latin-1
// text survives an unedited save; edited text is written as UTF-8.
std::string SetupTextFromQt(const QString& shown, const std::string& stored) {
    if (shown == SetupTextToQt(stored))
        return stored;
    return shown.toStdString();
}

QString MultiLineTextToQt(const std::string& text) {
    QString shown = SetupTextToQt(text);
    // CR LF must become '\n' before lone CRs do; the other order would turn each CR LF into two
    // line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

std::string MultiLineTextFromQt(const QString& shown, const std::string& stored) {
    // Line ends are compared as the editor shows them, so a stored text whose only
    // difference is its line ends still gets CR LF ones.
    QString lines = shown;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::string text;
    if (lines == MultiLineTextToQt(stored)) {
        // Keep the stored bytes (another encoding included); only the line ends change.
        text.reserve(stored.size());
        // Each CR, LF or CR LF becomes one CR LF: "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n".
        for (size_t i = 0; i < stored.size(); ++i) {
            const char c = stored[i];
            if (c == '\r') {
                text += "\r\n";
                if (i + 1 < stored.size() && stored[i + 1] == '\n')
                    ++i;
            } else if (c == '\n') {
                text += "\r\n";
            } else {
                text += c;
            }
        }
        return text;
    }
    // Edited text is written as UTF-8 with CR LF line ends.
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return lines.toStdString();
}

QString PlainTextOf(const QPlainTextEdit* edit) {
    // toPlainText() would turn non-breaking spaces into plain ones; the raw text keeps
    // them and only needs its block and line separators made into '\n'.
    QString text = edit->document()->toRawText();
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}

void SetLongText(QLineEdit* edit, const std::string& text) {
    const QString shown = SetupTextToQt(text);
    // A QLineEdit cuts setText to its maxLength, so the limit is raised to fit a longer stored
    // text, clamped because maxLength is an int.
    if (shown.size() > edit->maxLength())
        edit->setMaxLength(
            static_cast<int>(std::min<qsizetype>(shown.size(), std::numeric_limits<int>::max())));
    edit->setText(shown);
}

std::optional<CPageInputError> CheckNumberField(CNumberEdit* edit) {
    // Refuses the field, with its own refusal text, when Number() yields nothing.
    if (edit->Number())
        return std::nullopt;
    return CPageInputError{edit, edit->RefusalText()};
}

// ---- spin arrows ----

CSpinArrows::CSpinArrows(QWidget* parent) : QWidget(parent) {
    auto* up = new QToolButton(this);
    auto* down = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    // Auto-repeat keeps emitting steps while an arrow is held; without focus the arrows stay out
    // of the tab order.
    for (QToolButton* b : {up, down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(18, 11);
    }
    up->setObjectName("spinUp");
    down->setObjectName("spinDown");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up);
    layout->addWidget(down);
    // Up steps by -1 and down by +1.
    connect(up, &QToolButton::clicked, this, [this] { emit deltaPos(-1); });
    connect(down, &QToolButton::clicked, this, [this] { emit deltaPos(1); });
    m_up = up;
    m_down = down;
}

// ---- page base ----

CDialogBase::CDialogBase(int templateId, QWidget* parent)
    : QWidget(parent), m_templateId(templateId) {}

CDialogBase::~CDialogBase() = default;

bool CDialogBase::OnInitDialog() {
    return true;
}

int CDialogBase::SaveSettings() {
    return 0;
}

std::optional<CPageInputError> CDialogBase::CheckInput() const {
    return std::nullopt;
}

void CDialogBase::keyPressEvent(QKeyEvent* event) {
    // Keys reach the page only when the focused control left them: an editor that takes
    // Enter as a line break never passes it on.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // Only plain or keypad Enter and Escape are swallowed, so the dialog's own handling of
            // them never sees these keys. Modified ones, such as Ctrl+Enter, go on to the base
            // handler.
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

// ---- tab control ----

CMyTabCtrl::CMyTabCtrl(QWidget* parent) : QTabWidget(parent) {
    setObjectName("setupTabs");
    // An unfocusable tab bar keeps Tab moving through the pages' controls only.
    tabBar()->setFocusPolicy(Qt::NoFocus);
    setUsesScrollButtons(false);
}

CMyTabCtrl::~CMyTabCtrl() = default;

void CMyTabCtrl::InitPages() {
    m_pages[0] = new CDlgGen(this);
    m_pages[1] = new CDlgExec(this);
    m_pages[2] = new CDlgMail(this);
    m_pages[3] = new CDlgMailDown(this);
    m_pages[4] = new CDlgMailUP(this);
    // Each page's OnInitDialog runs before its tab is added; its result is ignored.
    for (int i = 0; i < kPageCount; ++i) {
        CDialogBase* p = m_pages[static_cast<size_t>(i)];
        p->OnInitDialog();
        addTab(p, QString::fromLatin1(kTabTitles[i]));
    }
    // The dialog always opens on the first page.
    setCurrentIndex(0);
}

// ---- dialog ----

CDlgSetup::CDlgSetup(QWidget* parent)
    : QDialog(parent),
      m_tabCtrl(new CMyTabCtrl(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_ok(new QPushButton(QStringLiteral("OK"), this)) {
    setObjectName("setupDialog");
    setWindowTitle(QStringLiteral("Setup"));
    m_ok->setObjectName("ok");
    m_cancel->setObjectName("cancel");
    SetDialogButtons(this, m_ok, m_cancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    auto* content = new QVBoxLayout;
    content->addWidget(m_tabCtrl);
    LayOutScrollingDialog(this, content, buttons);

    connect(m_ok, &QPushButton::clicked, this, &CDlgSetup::OnButtonOK);

    // Pages are created after Cancel and OK, so their controls come first in creation order.
    m_tabCtrl->InitPages();
    // Tab order: the pages' controls (creation order), then Cancel, then OK.
    QWidget::setTabOrder(m_cancel, m_ok);
}

CDlgSetup::~CDlgSetup() = default;

int CDlgSetup::DoModal() {
    // Maps Qt's result to IDOK or IDCANCEL.
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDlgSetup::OnButtonOK() {
    for (int i = 0; i < m_tabCtrl->pageCount(); ++i) {
        CDialogBase* p = m_tabCtrl->page(i);
        // The first page that refuses is brought forward with its field refused; no page has saved
        // yet, so a refused OK changes no setting.
        if (std::optional<CPageInputError> error = p->CheckInput()) {
            m_tabCtrl->setCurrentIndex(i);
            RefuseField(error->field, error->text);
            return;
        }
    }
    // SaveSettings results are ignored; the dialog is accepted once every page has saved.
    for (int i = 0; i < m_tabCtrl->pageCount(); ++i)
        m_tabCtrl->page(i)->SaveSettings();
    accept();
}
