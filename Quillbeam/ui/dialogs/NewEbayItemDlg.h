// CNewEbayItemDlg: "Add New Auction" asks for the number of an auction to add; the caller adds it.
//
// Add with an empty field closes the dialog (the caller ignores an empty number); a number that is
// not 1 to 19 digits is refused with a warning at the field, since it could name no auction.
// Leading and trailing blanks are allowed (the caller trims them).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLineEdit;
class QPushButton;

#include "platform/widgets/BalloonWindow.h"

namespace platform::widgets {
class MarkupView;
}

class CNewEbayItemDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNewEbayItemDlg(QWidget* parent = nullptr);
    ~CNewEbayItemDlg() override;

    // After OK: the text of the field as typed.
    QString m_itemNumber;

    QLineEdit* NumberEdit() const { return m_edit; }
    QPushButton* AddButton() const { return m_add; }
    platform::widgets::MarkupView* Hint() const { return m_hint; }
    // The warning balloon (null until the first refusal).
    platform::widgets::BalloonWindow* Warning() const { return m_warning; }

public slots:
    void accept() override;

private:
    QLineEdit* m_edit;
    QPushButton* m_add;
    platform::widgets::MarkupView* m_hint;
    QPointer<platform::widgets::BalloonWindow> m_warning;
};

// The hint under the field (notification markup).
extern const char* const kNewItemHint;
