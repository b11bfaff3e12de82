// CSettingsPage: one page of the settings sheet.
//
// A page is built with the sheet but filled only when it is first shown (OnInitDialog), so a page
// that the user never opened reads nothing and writes nothing. When the user leaves the page the
// sheet asks OnKillActive; OK and Apply first ask every shown page CanApply (a page refuses a value
// that it must not store, and says why), then make every shown page write (OnOK). Cancel and the
// close box write nothing. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <span>
#include <string_view>

#include "platform/widgets/BalloonWindow.h"

class ISettingsSheetOwner;
class QBoxLayout;
class QCheckBox;
class QPushButton;

class CSettingsPage : public QWidget {
    Q_OBJECT
public:
    // `caption`: the page's name in the sheet; "::" makes the part behind it a child of the part
    // before it ("Interface::General").
    CSettingsPage(const QString& caption, ISettingsSheetOwner& owner, QWidget* parent = nullptr);
    ~CSettingsPage() override;

    QString Caption() const { return m_caption; }
    // The text after the last "::" of the caption.
    QString ShortCaption() const;

    // Fills the controls from the settings; called once, when the page is first shown.
    virtual void OnInitDialog() {}
    // The page is about to be left (another page chosen, or OK): false keeps it.
    virtual bool OnKillActive() { return true; }
    // OK or Apply is about to write: false refuses, after telling the user why on this page.
    virtual bool CanApply() { return true; }
    // OK or Apply: writes the page's values into `theSettings`.
    virtual void OnOK() {}

    bool IsInitialised() const { return m_initialised; }
    void MarkInitialised() { m_initialised = true; }

    // The warning balloon of the page (null until the first warning).
    platform::widgets::BalloonWindow* Balloon() const { return m_balloon; }
    // The markup of the last warning shown ("" when none).
    QString LastWarning() const { return m_lastWarning; }
    // Hides the warning balloon.
    void HideWarning();

signals:
    // The user changed a value that enables Apply.
    void changed();

protected:
    // Enables the sheet's Apply button.
    void SetModified() { emit changed(); }
    // Shows `markup` (notification markup) in a balloon whose pointer names the centre of
    // `control`. It goes with the next warning, the next key or click on the page, or after a
    // while.
    void ShowWarning(QWidget* control, const QString& markup);

    ISettingsSheetOwner& Owner() { return m_owner; }

    // A check box of the page, with the object name by which tests find it.
    QCheckBox* MakeCheckBox(const char* text, const char* objectName);
    // The button "Reset to Defaults" ("resetDefaults", never the default button), added at the
    // bottom right of `layout`; the page connects its click.
    QPushButton* AddResetButton(QBoxLayout* layout);

    // A check box that shows an integer setting: checked for any value but 0, stored as 1 or 0.
    struct Switch {
        QCheckBox* box;
        std::string_view setting;
    };
    // Checks each box by its setting; stores each box's state in its setting, in the order given.
    static void LoadSwitches(std::span<const Switch> switches);
    static void StoreSwitches(std::span<const Switch> switches);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_caption;
    ISettingsSheetOwner& m_owner;
    bool m_initialised = false;
    QPointer<platform::widgets::BalloonWindow> m_balloon;
    QString m_lastWarning;
};

namespace settings_ui {

// "INVALID INPUT" warning markup with its explanation.
QString InvalidInputMarkup(const QString& explanation);

}  // namespace settings_ui
