/*
 * Asks for one auction number and stays open until the field is empty or valid, or the user
 * cancels. The Add button leads to accept, which checks the trimmed text but stores the text as
 * typed. A refusal shows a balloon at the field; it is made when first needed, reused after that,
 * and hidden as soon as the user edits the number.
 */
#include "Quillbeam/ui/dialogs/NewEbayItemDlg.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quillbeam/engine/text/ItemNumber.h"
#include "platform/widgets/BalloonWindow.h"
#include "platform/widgets/MarkupView.h"

const char* const kNewItemHint =
    "Please note that there are <b>more convenient ways</b> of adding an auction to Quillbeam. You can:<br><br>"
    "<b>a)</b> import \"My <font color=red>e</font><font color=blue>B</font><font color=#cda400>a</font>"
    "<font color=green>y</font>\" favorites by clicking \"My eBay\" button in Quillbeam<br><br>"
    "<b>b)</b> navigate to an auction site and then click the \"Snipe\" <i>toolbar button</i> in either FireFox of "
    "Internet Explorer<br><br>"
    "<b>c)</b> click the \"Snipe\" button <i>embedded by FireFox</i> in the auction's page, right after the item "
    "description<br><br>"
    "<b>d)</b> use <i>context menus</i> \"Add All\" and \"Add Selection\" from FireFox to add multiple auction found "
    "using search.";

CNewEbayItemDlg::CNewEbayItemDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add New Auction"));
    setObjectName(QStringLiteral("newItemDialog"));
    auto* layout = new QVBoxLayout(this);

    auto* box = new QGroupBox(QStringLiteral("New eBay Auction"), this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(new QLabel(QStringLiteral("Please enter the new eBay Auction Number"), box));
    m_edit = new QLineEdit(box);
    m_edit->setObjectName(QStringLiteral("itemNumber"));
    boxLayout->addWidget(m_edit);
    m_hint = new platform::widgets::MarkupView(box);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->SetMaximumTextWidth(460);
    m_hint->SetMarkup(QString::fromUtf8(kNewItemHint));
    boxLayout->addWidget(m_hint);
    layout->addWidget(box);

    auto* buttons = new QDialogButtonBox(this);
    m_add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    // As the default button, Add is also what Enter in the number field presses.
    m_add->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNewEbayItemDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNewEbayItemDlg::reject);
    layout->addWidget(buttons);
    // textEdited reports the user's edits only; text set by code with setText leaves a visible
    // warning up.
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        if (m_warning) m_warning->HideTip();
    });

    m_edit->setFocus();
}

// The pointer reads null when no balloon was ever made or it is already gone, and deleting null
// does nothing.
CNewEbayItemDlg::~CNewEbayItemDlg() { delete m_warning.data(); }

void CNewEbayItemDlg::accept() {
    const QString typed = m_edit->text();
    const QString number = typed.trimmed();
    // " 123 " is checked as "123" and passes, "12a" is refused, and a field of blanks counts as
    // empty and passes.
    if (!number.isEmpty() && !IsValidItemNumber(number.toStdString())) {
        if (!m_warning) m_warning = new platform::widgets::BalloonWindow(this);
        m_warning->ShowTip(QStringLiteral("<font color=red>INVALID INPUT</font><br><hr><br>"
                                          "An auction number is 1 to 19 digits (0 to 9), nothing else."),
                           m_edit->mapToGlobal(m_edit->rect().center()),
                           platform::widgets::BalloonWindow::kPointerMiddle);
        // With the refused text focused and selected, the next keystroke replaces it.
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    m_itemNumber = typed;
    QDialog::accept();
}
