// The settings sheet "Quillbeam Settings": its pages as a tree on the left, the chosen page on the
// right, OK, Cancel and Apply below.
//
// ShowSettingsSheet builds, runs and tears down the whole sheet in one call. Each page reads its
// settings when it is first shown; OK and Apply make every page that has been shown write its
// values (after each of them agreed, CanApply), Cancel and the close box make none write. However
// the sheet closes, the whole store is then saved to the registry (CSettings refuses to save over
// settings whose load failed). After OK the grid is told to rewrite every row and its shipping
// choices, and an empty list arms the quick-start tips.
//
// GUI thread only: a caller on another thread (the hand-over command ShowSettings) must ask the
// GUI thread to run it.
#pragma once

#include <QDialog>
#include <vector>

#include "Quillbeam/ui/settings/SettingsPage.h"

class ISettingsSheetOwner;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class CSettingsSheet : public QDialog {
    Q_OBJECT
public:
    CSettingsSheet(ISettingsSheetOwner& owner, QWidget* parent = nullptr);
    ~CSettingsSheet() override;

    // The pages in sheet order (the tree's order): eBay Account, Interface::General,
    // Interface::Colors / Fonts, Interface, Bidding Preferences, Sound Notifications, Balloon
    // Notifications.
    const std::vector<CSettingsPage*>& Pages() const { return m_pages; }
    // The first page of that class, or null.
    CSettingsPage* FindPage(const QMetaObject* pageClass) const;
    template <typename Page>
    Page* FindPage() const {
        return static_cast<Page*>(FindPage(&Page::staticMetaObject));
    }

    CSettingsPage* ActivePage() const;
    // Shows the page (filling it the first time); false when the page being left refuses.
    bool SetActivePage(CSettingsPage* page);
    bool SetActivePage(int index) { return SetActivePage(m_pages.at(static_cast<size_t>(index))); }

    // Every shown page writes its values, after each of them agreed; false (nothing written, the
    // refusing page shown) when one refuses.
    bool Apply();

    QTreeWidget* Tree() const { return m_tree; }
    QPushButton* OkButton() const;
    QPushButton* CancelButton() const;
    QPushButton* ApplyButton() const;

public slots:
    void accept() override;

private:
    void AddPage(CSettingsPage* page, int iconIndex);
    QTreeWidgetItem* ItemOf(CSettingsPage* page) const;
    void OnTreeSelection(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    // Shows the page without asking the one being left.
    void ShowPage(CSettingsPage* page);

    std::vector<CSettingsPage*> m_pages;
    std::vector<QTreeWidgetItem*> m_items;  // the tree item of each page
    QTreeWidget* m_tree;
    QLabel* m_caption;
    QStackedWidget* m_stack;
    QDialogButtonBox* m_buttons;
    CSettingsPage* m_active = nullptr;
    bool m_switching = false;
};

// Runs the sheet modally with `parent` as its owner window and returns 0 when it has closed.
// `startPage`: the class of the page to open on (its staticMetaObject), or null for the first.
int ShowSettingsSheet(QWidget* parent, ISettingsSheetOwner& owner, const QMetaObject* startPage = nullptr);

// What ShowSettingsSheet does after the sheet closed (`accepted`: with OK).
void FinishSettingsSheet(ISettingsSheetOwner& owner, bool accepted);
