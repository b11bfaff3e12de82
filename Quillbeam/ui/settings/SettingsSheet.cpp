/*
 * Builds the modal settings dialog, switches between its pages and carries their values into the
 * settings store. Both the tree and the code change pages through SetActivePage, which asks the
 * page being left and then calls ShowPage, where a page is filled on its first showing. Apply
 * checks the shown pages before it lets them write, and accept closes the dialog only if Apply
 * succeeded. ShowSettingsSheet wraps this in one blocking call, with FinishSettingsSheet run once
 * the dialog is gone. m_pages and m_items run in parallel, and a page's index is also stored in
 * its tree item.
 */
#include "Quillbeam/ui/settings/SettingsSheet.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/settings/SettingsAppearanceColors.h"
#include "Quillbeam/ui/settings/SettingsAppearanceColumns.h"
#include "Quillbeam/ui/settings/SettingsBalloons.h"
#include "Quillbeam/ui/settings/SettingsBidding.h"
#include "Quillbeam/ui/settings/SettingsEbayAccount.h"
#include "Quillbeam/ui/settings/SettingsSheetOwner.h"
#include "Quillbeam/ui/settings/SettingsSounds.h"

namespace {

constexpr int kTreeWidth = 155;

// The "Interface" item's own page: nothing on it.
class CInterfacePage : public CSettingsPage {
public:
    // Overrides none of the page hooks, so it agrees to everything and writes nothing. Without
    // Q_OBJECT its metaObject() is that of CSettingsPage, so FindPage matches it by the base
    // class.
    CInterfacePage(ISettingsSheetOwner& owner, QWidget* parent)
        : CSettingsPage(QStringLiteral("Interface"), owner, parent) {}
};

// `index` is a position in kIcons, not the page's place in the sheet: Sound Notifications uses
// icon 4 but is page 5. Nothing checks the range, so callers must pass 0 to 6.
QIcon PageIcon(const QStyle* style, int index) {
    static constexpr QStyle::StandardPixmap kIcons[] = {
        QStyle::SP_DirHomeIcon,             // 0 eBay Account
        QStyle::SP_ArrowUp,                 // 1 Bidding Preferences
        QStyle::SP_DesktopIcon,             // 2 Colors / Fonts
        QStyle::SP_FileDialogDetailedView,  // 3 General
        QStyle::SP_MediaVolume,             // 4 Sound Notifications
        QStyle::SP_MessageBoxInformation,   // 5 Balloon Notifications
        QStyle::SP_ComputerIcon,            // 6 Interface
    };
    return style->standardIcon(kIcons[index]);
}

}  // namespace

CSettingsSheet::CSettingsSheet(ISettingsSheetOwner& owner, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quillbeam Settings"));
    setObjectName(QStringLiteral("settingsSheet"));
    setSizeGripEnabled(false);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("pageTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setFixedWidth(kTreeWidth);
    m_tree->setRootIsDecorated(true);
    // The user can neither open nor close branches, which is why the constructor has to expand
    // them itself once the items exist.
    m_tree->setItemsExpandable(false);

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("pageCaption"));
    QFont bold = m_caption->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_caption->setFont(bold);
    m_caption->setFrameShape(QFrame::StyledPanel);
    m_caption->setBackgroundRole(QPalette::AlternateBase);
    m_caption->setAutoFillBackground(true);
    m_caption->setContentsMargins(6, 3, 6, 3);
    m_stack = new QStackedWidget(this);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    // Stays disabled until a page emits changed(); a successful Apply disables it again.
    ApplyButton()->setEnabled(false);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CSettingsSheet::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CSettingsSheet::reject);
    // The button box emits accepted or rejected for OK and Cancel, but neither for a button with
    // the apply role, so Apply needs its own connection.
    connect(ApplyButton(), &QPushButton::clicked, this, [this] { Apply(); });

    auto* right = new QVBoxLayout;
    right->addWidget(m_caption);
    right->addWidget(m_stack, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(m_tree);
    body->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(m_buttons);

    // Built in this order; added in the tree's order.
    auto* account = new CSettingsEbayAccount(owner, this);
    auto* interface = new CInterfacePage(owner, this);
    auto* columns = new CSettingsAppearanceColumns(owner, this);
    auto* colours = new CSettingsAppearanceColors(owner, this);
    auto* bidding = new CSettingsBidding(owner, this);
    auto* sounds = new CSettingsSounds(owner, this);
    auto* balloons = new CSettingsBalloons(owner, this);
    // The number is the icon, and the order of the calls fixes the order of the tree and of
    // m_pages. The pages below "Interface" come before it, so their AddPage calls create that item
    // and the later call for `interface` only gives it an icon and an index.
    AddPage(account, 0);
    AddPage(columns, 3);
    AddPage(colours, 2);
    AddPage(interface, 6);
    AddPage(bidding, 1);
    AddPage(sounds, 4);
    AddPage(balloons, 5);
    m_tree->expandAll();
    // At least the tree's width; wider when the desktop's font needs it for the captions.
    m_tree->resizeColumnToContents(0);
    const int needed = m_tree->columnWidth(0) + 4;
    // With a column of 180 and a frame of 1 the width is 180 + 4 + 2 = 186; with a column of 100
    // it stays at 155.
    m_tree->setFixedWidth(std::max(kTreeWidth, needed + 2 * m_tree->frameWidth()));

    // Connected only after the pages are in place, so building the tree cannot trigger a page
    // change.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &CSettingsSheet::OnTreeSelection);
    // The first page is shown, and so filled, even if the caller then opens another one. From here
    // on m_active is not null, which Apply relies on.
    SetActivePage(account);
    resize(640, 470);
}

CSettingsSheet::~CSettingsSheet() = default;

// Walks the caption part by part, reusing an item with the same text at each level and creating it
// if there is none. "Interface::Colors / Fonts" finds or makes "Interface", then makes "Colors /
// Fonts" under it. Splitting yields at least one part, so `item` is set after the loop.
void CSettingsSheet::AddPage(CSettingsPage* page, int iconIndex) {
    const QStringList parts = page->Caption().split(QStringLiteral("::"));
    QTreeWidgetItem* parent = nullptr;
    QTreeWidgetItem* item = nullptr;
    for (const QString& part : parts) {
        item = nullptr;
        const int count = parent ? parent->childCount() : m_tree->topLevelItemCount();
        for (int i = 0; i < count && !item; ++i) {
            QTreeWidgetItem* candidate = parent ? parent->child(i) : m_tree->topLevelItem(i);
            if (candidate->text(0) == part) item = candidate;
        }
        if (!item) {
            item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
            item->setText(0, part);
        }
        parent = item;
    }
    item->setIcon(0, PageIcon(style(), iconIndex));
    // Taken before push_back, so the size is the index this page is about to get. An item that
    // only groups others has no such value, and OnTreeSelection ignores it.
    item->setData(0, Qt::UserRole, static_cast<int>(m_pages.size()));
    m_pages.push_back(page);
    m_items.push_back(item);
    m_stack->addWidget(page);
    connect(page, &CSettingsPage::changed, this, [this] { ApplyButton()->setEnabled(true); });
}

// Compares the exact class; a page derived from `pageClass` does not match.
CSettingsPage* CSettingsSheet::FindPage(const QMetaObject* pageClass) const {
    for (CSettingsPage* page : m_pages)
        if (page->metaObject() == pageClass) return page;
    return nullptr;
}

QTreeWidgetItem* CSettingsSheet::ItemOf(CSettingsPage* page) const {
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == page) return m_items[i];
    return nullptr;
}

CSettingsPage* CSettingsSheet::ActivePage() const { return m_active; }

bool CSettingsSheet::SetActivePage(CSettingsPage* page) {
    // Choosing the page that is already active skips the question, so it cannot be refused.
    if (m_active && m_active != page && !m_active->OnKillActive()) {
        ShowPage(m_active);  // the tree goes back to the page that stays
        return false;
    }
    ShowPage(page);
    return true;
}

void CSettingsSheet::ShowPage(CSettingsPage* page) {
    // A page that is shown again because it refused to be left keeps its warning, since it is
    // still the active page.
    if (m_active && m_active != page) m_active->HideWarning();
    m_active = page;
    if (!page->IsInitialised()) {
        // Marked before it is filled, so a call that comes back here during OnInitDialog does not
        // fill the page twice.
        page->MarkInitialised();
        page->OnInitDialog();
    }
    m_stack->setCurrentWidget(page);
    m_caption->setText(page->ShortCaption());
    // setCurrentItem emits currentItemChanged at once, which leads to OnTreeSelection. The flag
    // makes that call return; otherwise it would start a second page change and ask OnKillActive
    // again.
    m_switching = true;
    m_tree->setCurrentItem(ItemOf(page));
    m_switching = false;
}

void CSettingsSheet::OnTreeSelection(QTreeWidgetItem* current, QTreeWidgetItem*) {
    if (m_switching || !current) return;
    const QVariant index = current->data(0, Qt::UserRole);
    if (index.isValid()) SetActivePage(index.toInt());
}

bool CSettingsSheet::Apply() {
    // Only the active page is asked here; the others were asked when the user left them.
    if (!m_active->OnKillActive()) return false;
    CSettingsPage* active = m_active;
    for (CSettingsPage* page : m_pages) {
        // A page never shown has controls that were never filled, and writing them would replace
        // stored settings with empty values.
        if (!page->IsInitialised()) continue;
        // A page that refuses is shown, with its warning at the control concerned.
        ShowPage(page);
        if (!page->CanApply()) return false;
    }
    ShowPage(active);
    // A separate loop, so that a refusal by a late page cannot leave the values of earlier pages
    // already written.
    for (CSettingsPage* page : m_pages)
        if (page->IsInitialised()) page->OnOK();
    ApplyButton()->setEnabled(false);
    return true;
}

void CSettingsSheet::accept() {
    // A refusal leaves the dialog open on the page concerned.
    if (Apply()) QDialog::accept();
}

QPushButton* CSettingsSheet::OkButton() const { return m_buttons->button(QDialogButtonBox::Ok); }
QPushButton* CSettingsSheet::CancelButton() const { return m_buttons->button(QDialogButtonBox::Cancel); }
QPushButton* CSettingsSheet::ApplyButton() const { return m_buttons->button(QDialogButtonBox::Apply); }

void FinishSettingsSheet(ISettingsSheetOwner& owner, bool accepted) {
    if (accepted) {
        if (owner.IsGridEmpty()) owner.ArmQuickStartTips();
        owner.PostToGrid(UWM_GRID_ITEM_CHANGED, 0, 0);
        owner.PostToGrid(UWM_GRID_SHIPPING_CHANGED, 0, 0);
    }
    // Outside the `if` because an earlier Apply may have changed theSettings, and Cancel does not
    // take that back.
    if (!theSettings.SaveToRegistry(kSettingsKeyPath)) owner.ReportSettingsSaveFailure(theSettings.GetLastError());
}

void ISettingsSheetOwner::ReportSettingsSaveFailure(const std::string& error) {
    std::fprintf(stderr, "Quillbeam: the settings were not saved: %s\n", error.c_str());
}

// Returns 0 on every path, so the result does not tell OK from Cancel or from a call on the wrong
// thread. In that last case nothing is saved either.
int ShowSettingsSheet(QWidget* parent, ISettingsSheetOwner& owner, const QMetaObject* startPage) {
    // Windows live on the GUI thread only; another thread asks the GUI thread to run the sheet.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        std::fprintf(stderr, "Quillbeam: the settings sheet was asked for outside the GUI thread; not shown.\n");
        return 0;
    }
    bool accepted = false;
    {
        // The inner block destroys the dialog and its pages before FinishSettingsSheet saves and
        // notifies the owner.
        CSettingsSheet sheet(owner, parent);
        if (startPage)
            if (CSettingsPage* page = sheet.FindPage(startPage)) sheet.SetActivePage(page);
        accepted = sheet.exec() == QDialog::Accepted;
    }
    FinishSettingsSheet(owner, accepted);
    return 0;
}
