/*
 * Builds a dialog that edits one group's name, win limit and two colours, and the colour button it
 * uses. Values are copied from the group into the controls once, before the first modal run, and
 * go back only when OK is accepted, so cancelling leaves the group as it was. The group and grid
 * must therefore be set before exec. The auction list, reached through the grid, decides whether a
 * new name is free.
 */
#include "Quillbeam/ui/grid/GroupSettings.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>

#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/list/Group.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/grid/GridModel.h"

namespace qbgrid {

ColourButton::ColourButton(QWidget* parent) : QPushButton(parent) {
    setFixedSize(75, 22);
    connect(this, &QPushButton::clicked, this, [this] { Pick(); });
    // Runs even though the colour already starts at 0, because the style sheet that shows it is
    // set only there.
    SetColour(0);
}

void ColourButton::SetColour(uint32_t colorRef) {
    // Drops the top byte, so GetColour gives back 24 bits at most.
    m_colour = colorRef & 0xFFFFFF;
    const QColor c = CEbayItemGrid::ColorRefToQColor(m_colour);
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid #707070; }").arg(c.name()));
}

void ColourButton::Pick() {
    const QColor c = QColorDialog::getColor(CEbayItemGrid::ColorRefToQColor(m_colour), this);
    // A cancelled colour dialog returns an invalid colour; the button then keeps the one it had.
    if (!c.isValid()) return;
    // Red goes in the lowest byte: red 0x12, green 0x34, blue 0x56 give 0x563412.
    SetColour(static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
              (static_cast<uint32_t>(c.blue()) << 16));
}

}  // namespace qbgrid

CGroupSettings::CGroupSettings(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Group Settings"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QString::number(IDC_GROUP_NAME));
    m_allowedWins = new QComboBox(this);
    // With no free typing, the current text is one of the entries added in OnInitDialog, which
    // OnOK relies on when it reads the number.
    m_allowedWins->setEditable(false);
    m_allowedWins->setObjectName(QString::number(IDC_ALLOW_WINS));
    m_background = new qbgrid::ColourButton(this);
    m_background->setObjectName(QString::number(IDC_BACKGROUND_COLOR));
    m_font = new qbgrid::ColourButton(this);
    m_font->setObjectName(QString::number(IDC_FONT_COLOR));

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(QStringLiteral("Group Name"), this), 0, 0);
    top->addWidget(m_name, 0, 1);
    top->addWidget(new QLabel(QStringLiteral("Allow Wins"), this), 1, 0);
    top->addWidget(m_allowedWins, 1, 1, Qt::AlignLeft);

    auto* appearance = new QGroupBox(QStringLiteral("Appearance"), this);
    auto* colours = new QGridLayout(appearance);
    colours->addWidget(new QLabel(QStringLiteral("Background Color"), appearance), 0, 0);
    colours->addWidget(m_background, 0, 1, Qt::AlignRight);
    colours->addWidget(new QLabel(QStringLiteral("Font Color"), appearance), 1, 0);
    colours->addWidget(m_font, 1, 1, Qt::AlignRight);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // OK goes through OnOK rather than straight to accept, so that a refused name can keep the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(appearance);
    layout->addWidget(buttons);
}

CGroupSettings::~CGroupSettings() = default;

int CGroupSettings::exec() {
    // A second run of the same dialog object keeps what the controls hold and does not read the
    // group again.
    if (!m_initialised) OnInitDialog();
    return QDialog::exec();
}

void CGroupSettings::OnInitDialog() {
    m_initialised = true;
    if (m_group == nullptr) return;
    const QString name = qbgrid::ToQString(m_group->GetName());
    setWindowTitle(QStringLiteral("Group Properties: ") + name);
    m_name->setText(name);
    m_allowedWins->clear();
    m_allowedWins->addItem(QStringLiteral("All"));
    // "All" takes index 0, so a limit of n sits at index n + 1: 0 wins at 1, 20 wins at 21.
    for (int i = 0; i <= 20; ++i) m_allowedWins->addItem(QString::number(i));
    const int wins = m_group->GetAllowedWins();
    // "All" for no limit; a limit outside the list selects nothing.
    m_allowedWins->setCurrentIndex(wins == CGroup::kNoWinLimit ? 0 : (wins >= 0 && wins <= 20 ? wins + 1 : -1));
    m_background->SetColour(m_group->GetBackgroundColor());
    m_font->SetColour(m_group->GetFontColor());
}

void CGroupSettings::OnOK() {
    if (m_group == nullptr) {
        accept();
        return;
    }
    const std::string name = qbgrid::FromQString(m_name->text());
    // Without a grid there is no list: the name is then neither checked nor changed, but colours
    // and win limit are still stored.
    CAuctionList* list = m_grid ? m_grid->GetTreeUserData() : nullptr;
    if (list != nullptr) {
        // This check comes before the first write, so a refusal leaves the group untouched. An
        // unchanged name finds the group itself, which is no clash.
        const CGroup* other = list->FindGroup(name);
        if (other != nullptr && other != m_group) {
            m_lastRefusal =
                QStringLiteral("<font color=red>INVALID INPUT</font><br><hr><br>Group with this name already exists.");
            QToolTip::showText(m_name->mapToGlobal(m_name->rect().center()), m_lastRefusal, m_name);
            m_name->setFocus();
            return;
        }
        // A copy, taken before SetName, because the row lookup below still needs the old name.
        const std::string oldName = m_group->GetName();
        if (name != oldName && m_group->SetName(name)) {
            const int row = m_grid->FindGroupRow(oldName);
            if (row > 0) m_grid->SetItemText(row, CEbayItemGrid::COL_TREE, name);
        }
    }
    m_group->SetFontColor(m_font->GetColour());
    m_group->SetBackgroundColor(m_background->GetColour());
    // An entry outside the list (nothing selected) keeps the group's limit.
    const int index = m_allowedWins->currentIndex();
    if (index == 0)
        m_group->SetAllowedWins(CGroup::kNoWinLimit);
    else if (index > 0)
        m_group->SetAllowedWins(std::atoi(m_allowedWins->currentText().toLatin1().constData()));
    accept();
}
